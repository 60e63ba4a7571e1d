/*
 * Builds the plot widget for a provider. The provider's static type picks the overload at compile
 * time, so the type number only confirms the caller's choice, and it is checked before any widget
 * is constructed. Ownership passes to the caller through the unique_ptr.
 */
#include "kvoqt/plot/plot_factory_qt.h"

#include <stdexcept>

#include "kvoqt/plot/heightmap_qt.h"
#include "kvoqt/plot/histogram_qt.h"
#include "kvoqt/plot/xy_line_qt.h"

namespace kelvora::kvoqt::plot {

namespace {

// For example, type 1 with a scalar provider calls require(1, 0) and throws, while type 1 with an
// aggregation provider calls require(1, 1) and passes.
void require(std::int32_t type, std::int32_t accepted) {
    if (type != accepted) throw std::runtime_error("Illegal type in plot_factory_qt::create");
}

}  // namespace

std::unique_ptr<plot_qt> plot_factory_qt::create(std::int32_t type,
                                                 kvostd::spectroscopy::data_provider_aggregation* provider,
                                                 ui::widget_params_bar_qt* params_bar) const {
    require(type, histogram);
    return std::make_unique<histogram_qt>(provider, params_bar);
}

std::unique_ptr<plot_qt> plot_factory_qt::create(std::int32_t type,
                                                 kvostd::spectroscopy::data_provider_scalar* provider,
                                                 ui::widget_params_bar_qt* params_bar) const {
    require(type, provider_plot);
    return std::make_unique<heightmap_qt>(provider, params_bar);
}

std::unique_ptr<plot_qt> plot_factory_qt::create(std::int32_t type, kvostd::spectroscopy::data_provider_xy* provider,
                                                 kvostd::spectroscopy::data_provider_scalar* scalar_provider,
                                                 ui::widget_params_bar_qt* params_bar) const {
    require(type, provider_plot);
    auto plot = std::make_unique<xy_line_qt>(provider, params_bar);
    // The unique_ptr already owns the plot here, so an exception from this call would still delete
    // it.
    plot->set_scalar_provider(scalar_provider);
    return plot;
}

}  // namespace kelvora::kvoqt::plot
