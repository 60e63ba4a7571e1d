#pragma once

// The colour maps of the measurement page: the scalar results of the
// selected grid as two height maps side by side, each in a plot view with
// its own tool bar and parameter panel, so each map picks its own phase,
// calculator and look. Both start on the forward phase of "Minimum".
//
// set_workflow binds the view once: the maps are made on the GUI thread,
// first as a 2 x 2 placeholder over 10 um, and from then on take the point
// counts and coordinate range of every grid the automated spectroscopy
// workflow selects, and again when it sizes its data set to load a
// measurement's curves. Unselecting a grid (or selecting a position list)
// leaves the maps as they are.
//
// Threads: the workflow's signals arrive on its thread, where the view only
// reads the index; all widget work is handed to the GUI thread. A grid that
// is gone from the workflow's list by the time its hand-off runs changes
// nothing, and hand-offs that find the view destroyed do nothing. The
// destructor disconnects from the workflow before anything else goes, and a
// disconnect waits for a running slot.

#include <QWidget>

#include <cstdint>
#include <memory>

#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::workflow {
class automated_spec_workflow;
}

namespace kelvora::kvoqt::ui {
class widget_params_bar_qt;
}

namespace kelvora::my_ozu::view {

class colormaps_qt : public QWidget {
    Q_OBJECT

public:
    explicit colormaps_qt(QWidget* parent = nullptr);
    ~colormaps_qt() override;

    colormaps_qt(const colormaps_qt&) = delete;
    colormaps_qt& operator=(const colormaps_qt&) = delete;

    // Once, on the GUI thread. The workflow (with its configured scalar
    // provider) and the params bar must outlive the view. Returns before
    // the maps exist; they are made by the GUI thread's next hand-off.
    void set_workflow(kvostd::workflow::automated_spec_workflow& workflow,
                      kvoqt::ui::widget_params_bar_qt* params_bar);

protected:
    // Style-sheet backgrounds apply to a plain QWidget subclass only if it
    // paints them itself.
    void paintEvent(QPaintEvent* event) override;

private:
    struct form;

    void create_maps(kvoqt::ui::widget_params_bar_qt* params_bar);
    void apply_grid(std::uint64_t index);

    std::unique_ptr<form> form_;
    kvostd::workflow::automated_spec_workflow* workflow_ = nullptr;
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace kelvora::my_ozu::view
