#pragma once

// The basic user's page of an automated force-spectroscopy measurement: a
// few controls mapped onto the workflow's whole measurement definition. One
// square size sets both grid lengths; one grid size from a list ("2x2" to
// "512x512") sets both point counts; the data points set both ramps' counts;
// and while the page is bound, the backward ramp length (negated), ramp
// speed and maximum force, and the approach set point follow the forward
// values, whoever changes them. The pauses are not shown and keep their
// values. Import, Export and the data analysis as on the expert's page.
//
// The page is read-only while the workflow is not idle: editing controls and
// Import disabled, the withdraw distance's edit hidden, Export usable. A
// read-only grid-size list, from its next rebuild on, holds the counts as
// they are ("8x4") and choosing it changes nothing.
//
// GUI thread, except set_read_only (any thread, the last call wins). Point
// counts changed elsewhere rebuild the list on the GUI thread; the follow
// rules run on the thread that changed the forward value and only write
// settings.

#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "kvoqt/spm/spectroscopy_parameter_file.h"
#include "tolvo/sigslot_connection.h"

namespace Ui {
class widget_spectroscopy_setup_simple_qt;
}

namespace kelvora::kvostd::workflow {
class automated_spec_workflow;
}

namespace kelvora::kvoqt::spm {

class widget_spectroscopy_setup_simple_qt : public QWidget {
    Q_OBJECT

public:
    explicit widget_spectroscopy_setup_simple_qt(QWidget* parent = nullptr);
    ~widget_spectroscopy_setup_simple_qt() override;

    widget_spectroscopy_setup_simple_qt(const widget_spectroscopy_setup_simple_qt&) = delete;
    widget_spectroscopy_setup_simple_qt& operator=(const widget_spectroscopy_setup_simple_qt&) = delete;

    // Once, with a configured workflow, which must outlive the page.
    void init(kvostd::workflow::automated_spec_workflow& workflow);
    void set_read_only(bool read_only);

    // Refills the grid-size list from the point counts; GUI thread.
    void update_grid_sizes();
    // Both ramps' data points from an entry: the entry, truncated, when both
    // fit it, otherwise the most both can hold alike; each count is notified
    // once afterwards.
    void set_data_points(double entry);

    // Replaces the file dialog of Import and Export.
    void set_file_chooser(parameter_file_chooser choose);

private:
    void add_entries();
    void setup_signal_slots();
    void bind_properties();
    void connect_follow_rules();
    void show_read_only(bool read_only);
    void on_grid_size_chosen(int index);
    void on_import_parameters();
    void on_export_parameters();

    std::unique_ptr<Ui::widget_spectroscopy_setup_simple_qt> form_;
    kvostd::workflow::automated_spec_workflow* workflow_ = nullptr;
    // Every binding, the follow rules and the workflow's signals.
    tolvo::sigslot_scoped_connections connections_;
    // The point count of each grid-size entry; empty while read-only.
    std::vector<std::uint32_t> offered_counts_;
    bool read_only_ = false;
    parameter_file_chooser choose_file_ = ask_for_parameter_file;
};

}  // namespace kelvora::kvoqt::spm
