#pragma once

// The laser alignment page: while the operator turns the head's adjustment
// screws it shows how much light reaches the photodetector (as a bar and a
// number) and the spot's lateral and normal deflection; its information
// widget draws the spot on the detector map.
//
// The page follows the laser alignment workflow, which reads the detector
// about ten times a second while it runs. The detector is only read while
// somebody looks: showing a page starts the workflow when it is stopped,
// hiding the last visible page aborts it when it runs. Every live page is
// registered so that a page knows whether another one is still on screen.
//
// The numbers follow the workflow's properties directly (the labels carry
// their text to the GUI thread themselves); the bar, the spot and the
// "Laser not on Detector." text are refreshed on the GUI thread after each
// reading. GUI thread otherwise; init before the page is first shown.

#include <QPointer>
#include <QWidget>

#include <memory>

#include "tolvo/sigslot_connection.h"

namespace Ui {
class widget_laser_alignment_qt;
}

namespace kelvora::kvostd::workflow {
class laser_align_workflow;
}

namespace kelvora::kvoqt::spm {

class widget_information_laser_aligement_qt;

class widget_laser_alignment_qt : public QWidget {
    Q_OBJECT

public:
    explicit widget_laser_alignment_qt(QWidget* parent = nullptr);
    ~widget_laser_alignment_qt() override;

    widget_laser_alignment_qt(const widget_laser_alignment_qt&) = delete;
    widget_laser_alignment_qt& operator=(const widget_laser_alignment_qt&) = delete;

    // Once; the workflow must outlive the page.
    void init(kvostd::workflow::laser_align_workflow* workflow);
    // Hidden until the main area shows it; the page deletes it unless it is
    // gone before.
    widget_information_laser_aligement_qt* information_widget();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    std::unique_ptr<Ui::widget_laser_alignment_qt> form_;
    // The three label bindings.
    tolvo::sigslot_scoped_connections connections_;
    QPointer<widget_information_laser_aligement_qt> information_;
    kvostd::workflow::laser_align_workflow* workflow_ = nullptr;
    tolvo::sigslot_connection update_connection_;
};

}  // namespace kelvora::kvoqt::spm
