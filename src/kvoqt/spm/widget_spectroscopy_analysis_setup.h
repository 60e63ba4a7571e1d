#pragma once

// The page on which the operator chooses how recorded force curves are
// evaluated: the contact model of Young's modulus with that model's
// parameters, whether the elasticity evaluation runs at all, and the other
// curve settings (tilt correction with its window, noise suppression).
// "Calculate" has the workflow re-evaluate the current measurement.
//
// Its controls are made at init from what the evaluation publishes: the
// elasticity calculator's table of models (one parameter panel each, only
// the selected model's shown) and the x/y data provider's settings. Each
// control is bound to its setting both ways, so the page keeps no value of
// its own.
//
// Model entries show their translated names and carry the model's own name
// as item data; that name is what a choice writes and what finds a panel,
// so a translation never reaches the calculator. A model name without a
// panel (set elsewhere) leaves every panel hidden, with a warning.
//
// The controls are usable only while the workflow is idle and no
// re-evaluation is pending. A re-evaluation that fails on the workflow's
// worker enables them again and goes to the application's handler of
// unexpected exceptions.
//
// The workflow's signals and changes of the model made on other threads are
// handed to the GUI thread. GUI thread otherwise.

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tolvo/sigslot_connection.h"

namespace Ui {
class widget_spectroscopy_analysis_setup;
}

namespace kelvora::kvostd::spectroscopy {
class calculators_properties;
}

namespace kelvora::kvostd::workflow {
class automated_spec_workflow;
}

namespace kelvora::kvoqt::spm {

class widget_spectroscopy_analysis_setup : public QWidget {
    Q_OBJECT

public:
    // What "Calculate" starts; it returns at once, the work runs elsewhere.
    using recalculation = std::function<void()>;

    explicit widget_spectroscopy_analysis_setup(QWidget* parent = nullptr);
    ~widget_spectroscopy_analysis_setup() override;

    widget_spectroscopy_analysis_setup(const widget_spectroscopy_analysis_setup&) = delete;
    widget_spectroscopy_analysis_setup& operator=(const widget_spectroscopy_analysis_setup&) = delete;

    // Once, with a configured workflow (its data providers exist), which must
    // outlive the page.
    void init(kvostd::workflow::automated_spec_workflow& workflow);

    // Replaces the workflow's update_providers as what "Calculate" starts.
    void set_recalculation(recalculation start);

private:
    using settings = std::vector<std::shared_ptr<kvostd::spectroscopy::calculators_properties>>;

    void create_other_controls();
    void create_model_controls();
    void show_model_parameters(const std::string& model);
    void on_model_changed();
    // The entry of a model that changed elsewhere.
    void select_model(const std::string& model);
    void calculate();
    void set_controls_enabled(bool enabled);
    void connect_workflow();

    std::unique_ptr<Ui::widget_spectroscopy_analysis_setup> form_;
    // The bindings and the workflow's signals.
    tolvo::sigslot_scoped_connections connections_;
    kvostd::workflow::automated_spec_workflow* workflow_ = nullptr;
    std::map<std::string, settings> model_settings_;
    settings other_settings_;
    std::map<std::string, QWidget*> model_panels_;
    std::vector<QWidget*> created_controls_;
    recalculation recalculation_;
};

}  // namespace kelvora::kvoqt::spm
