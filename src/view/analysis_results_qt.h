#pragma once

// The small results panel of the measurement page: for every scalar
// calculator of the automated spectroscopy workflow (rows) and the forward
// and backward phase (columns), the average over all curves with its
// standard deviation ("Average Values"), and the value of one curve ("Values
// for Curve") with a field for that curve's number, counted from 1 (the data
// set counts from 0).
//
// Everything shown comes from the workflow's data set and providers; the
// view reads nothing itself. Their signals arrive on their worker threads:
// there the view only looks up the cell and formats the text, then posts the
// change to the GUI thread. The cell keys are written once, in
// set_application, before anything is connected, and only read afterwards.
//
// A value is shown in the cell of its (phase, calculator) whatever its curve,
// so the one cell shows whichever curve reported last. An average shows "-"
// while it holds no value and its spread "-" while it holds fewer than two.
// A reset of the data set or of the scalar provider's values (the contact
// model or the calibration changed) returns every cell to "-". A value whose unit has
// no symbol cannot be shown: it is logged at error level under
// "analysis_results_qt" and the cell keeps what it showed, so the provider's
// worker never sees the failure.
//
// The view holds the session without owning it; the session's workflows must
// outlive the view or the view must be destroyed first. The destructor
// disconnects from them before anything else (waiting for a slot running on a
// worker), and tasks still queued for a destroyed view do nothing.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kvostd/spectroscopy/calculator_to_aggregation.h"
#include "kvostd/spectroscopy/data_set.h"
#include "kvostd/util/unit.h"
#include "tolvo/sigslot_connection.h"

class QTableWidgetItem;

namespace kelvora::kvoqt::ui {
class sci_line_edit_qt;
}

namespace kelvora::kvostd::workflow {
class automated_spec_workflow;
}

namespace kelvora::my_ozu::application {
class my_ozu_session;
}

namespace kelvora::my_ozu::view {

class analysis_results_qt : public QWidget {
    Q_OBJECT

public:
    explicit analysis_results_qt(QWidget* parent = nullptr);
    ~analysis_results_qt() override;

    analysis_results_qt(const analysis_results_qt&) = delete;
    analysis_results_qt& operator=(const analysis_results_qt&) = delete;

    // Once, on the GUI thread, after the session's start job has built its
    // workflows.
    void set_application(application::my_ozu_session* session);

private:
    struct form;
    using cell_key = std::pair<kvostd::spectroscopy::data_set::phase, std::string>;

    void setup_tables(kvostd::workflow::automated_spec_workflow& workflow);
    void connect_sources(kvostd::workflow::automated_spec_workflow& workflow);

    // On the provider's thread.
    void show_current_value(double value, kvostd::util::unit unit, kvostd::spectroscopy::data_set::phase phase,
                            const std::string& calculator_name);
    void show_average(const kvostd::spectroscopy::calculator_to_aggregation::result_data& result,
                      kvostd::util::unit unit, kvostd::spectroscopy::data_set::phase phase,
                      const std::string& calculator_name, const std::string& aggregator_name);
    // Any thread: runs the change on the GUI thread while the view exists.
    void post_to_view(std::function<void(analysis_results_qt&)> change);

    // On the GUI thread.
    void select_curve(double number);
    void show_curve_number(std::uint64_t index);
    void reset_view();
    // Every cell back to "-".
    void show_no_values();
    void enable_curve_field();

    std::unique_ptr<form> form_;
    application::my_ozu_session* session_ = nullptr;
    kvostd::workflow::automated_spec_workflow* workflow_ = nullptr;
    tolvo::sigslot_scoped_connections connections_;
    std::vector<QTableWidgetItem*> current_items_;
    std::vector<QTableWidgetItem*> average_items_;
    std::vector<cell_key> current_keys_;
    std::vector<cell_key> average_keys_;
    // A child of the view; in the layout once the tables are set up.
    kvoqt::ui::sci_line_edit_qt* curve_field_ = nullptr;
};

}  // namespace kelvora::my_ozu::view
