#pragma once

// The page on which the operator measures the cantilever's spring constant by
// thermal tune: it edits the acquisition's FFT range and resolution and the
// bounds of the resonance-peak fit, starts and stops the acquisition, shows
// the fitted resonance frequency, peak value and Q factor, and the Sader
// spring constant, which the operator may correct before "Use Spring
// Constant" writes it to the instrument. It owns the thermal tune graph, fed
// with the workflow's spectrum and fit, and offers it as its information
// widget for the main area.
//
// The result labels and "Use Spring Constant" follow only the changes after
// init (the button is disabled until the quality next becomes valid or
// applied). Start/Stop locks and unlocks the four settings itself; it does
// not follow runs started or ended elsewhere.
//
// The workflow's data and results arrive on its worker; every widget is
// touched on the GUI thread only. The FFT range is bound without asking its
// validator for limits: that validator pulls the fit bounds down to what it
// is given, so probing it would set both bounds to 0.

#include <QPointer>
#include <QWidget>

#include <memory>

#include "tolvo/sigslot_connection.h"

namespace Ui {
class widget_thermal_tune_qt;
}

namespace kelvora::kvostd::workflow {
class thermal_tune_workflow;
}

namespace kelvora::kvoqt::spm {

class widget_thermal_tune_graph_qt;

class widget_thermal_tune_qt : public QWidget {
    Q_OBJECT

public:
    explicit widget_thermal_tune_qt(QWidget* parent = nullptr);
    ~widget_thermal_tune_qt() override;

    widget_thermal_tune_qt(const widget_thermal_tune_qt&) = delete;
    widget_thermal_tune_qt& operator=(const widget_thermal_tune_qt&) = delete;

    // Once, on the GUI thread; the workflow must outlive the page.
    void init(kvostd::workflow::thermal_tune_workflow& workflow);
    // The graph, hidden until the main area shows it; it stays the form's.
    widget_thermal_tune_graph_qt* information_widget();

private:
    void on_start_stop();
    void set_settings_enabled(bool enabled);

    std::unique_ptr<Ui::widget_thermal_tune_qt> form_;
    // Guarded: a main area that deletes what it shows must not leave the
    // form a dangling graph.
    QPointer<widget_thermal_tune_graph_qt> graph_;
    kvostd::workflow::thermal_tune_workflow* workflow_ = nullptr;
    // Every connection to the workflow, its properties and the graph's
    // auto-scale property.
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace kelvora::kvoqt::spm
