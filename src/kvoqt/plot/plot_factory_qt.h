#pragma once

// Makes the plots: plot type 0 is the provider's own plot (the height map of
// a scalar provider, the force-curve plot of a curve provider, which also
// gets the scalar provider whose selected curve it follows), 1 the histogram
// of an aggregation provider. Any other pairing throws std::runtime_error
// "Illegal type in plot_factory_qt::create" and creates nothing.

#include <cstdint>
#include <memory>

#include "kvoqt/plot/plot_qt.h"

namespace kelvora::kvostd::spectroscopy {
class data_provider_aggregation;
class data_provider_scalar;
class data_provider_xy;
}  // namespace kelvora::kvostd::spectroscopy

namespace kelvora::kvoqt::plot {

class plot_factory_qt {
public:
    enum plot_type : std::int32_t { provider_plot = 0, histogram = 1 };

    std::unique_ptr<plot_qt> create(std::int32_t type, kvostd::spectroscopy::data_provider_aggregation* provider,
                                    ui::widget_params_bar_qt* params_bar) const;
    std::unique_ptr<plot_qt> create(std::int32_t type, kvostd::spectroscopy::data_provider_scalar* provider,
                                    ui::widget_params_bar_qt* params_bar) const;
    std::unique_ptr<plot_qt> create(std::int32_t type, kvostd::spectroscopy::data_provider_xy* provider,
                                    kvostd::spectroscopy::data_provider_scalar* scalar_provider,
                                    ui::widget_params_bar_qt* params_bar) const;
};

}  // namespace kelvora::kvoqt::plot
