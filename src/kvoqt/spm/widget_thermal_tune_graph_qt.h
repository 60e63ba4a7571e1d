#pragma once

// The plot of a thermal tune: the cantilever's measured thermal-noise
// spectrum (amplitude spectral density in m/sqrt(Hz) over frequency in Hz,
// graph 0, orange) and the oscillator fit of its resonance peak (graph 1,
// blue) on one pair of linear axes over a dark background. The graph knows
// no workflow; the thermal tune form feeds it and shows it in the main area.
//
// While `auto_scale_` is true every new spectrum sets both axes to that
// spectrum's extent, undoing any zoom; a fit never rescales. Switching
// automatic scaling on only replots: the next spectrum rescales. A spectrum
// or fit whose keys and values differ in length is ignored; empty vectors
// clear that graph.
//
// set_spectrum, set_fit and replot may be called on any thread (the
// workflow's data arrive on its worker). They copy what they are given and
// hand all plot work to the GUI thread, where it runs in call order; work
// that finds the graph gone does nothing.

#include <QWidget>

#include <memory>
#include <vector>

#include "kvostd/util/sci_property_base.h"
#include "tolvo/sigslot_connection.h"

namespace Ui {
class widget_thermal_tune_graph_qt;
}

namespace kelvora::kvoqt::spm {

class widget_thermal_tune_graph_qt : public QWidget {
    Q_OBJECT

public:
    explicit widget_thermal_tune_graph_qt(QWidget* parent = nullptr);
    ~widget_thermal_tune_graph_qt() override;

    widget_thermal_tune_graph_qt(const widget_thermal_tune_graph_qt&) = delete;
    widget_thermal_tune_graph_qt& operator=(const widget_thermal_tune_graph_qt&) = delete;

    // Frequencies (Hz) first, amplitude spectral densities (m/sqrt(Hz))
    // second; keys need not be sorted.
    void set_spectrum(const std::vector<double>& keys, const std::vector<double>& values);
    void set_fit(const std::vector<double>& keys, const std::vector<double>& values);
    void replot();

    // The form's "Auto Scale" check box is bound to it.
    kvostd::util::sci_property_base<kvostd::util::sci_property_element_value<bool>> auto_scale_{true};

private:
    void post_graph_data(int graph, const std::vector<double>& keys, const std::vector<double>& values,
                         bool may_rescale);

    std::unique_ptr<Ui::widget_thermal_tune_graph_qt> form_;
    // The auto-scale connection.
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace kelvora::kvoqt::spm
