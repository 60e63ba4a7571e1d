#pragma once

// The views of the measurement page as an operator reads them: the force
// curve, the two histograms and the first colour map, found by the page's
// own object names, and whether each shows data.

#include <QString>
#include <QWidget>

#include <string>

#include "kvoqt/plot/heightmap_qt.h"
#include "kvoqt/plot/histogram_qt.h"
#include "kvoqt/plot/qcustomplot_include.h"
#include "kvoqt/ui/plot_view_qt.h"

namespace ozu_end_to_end {

class measurement_views {
public:
    explicit measurement_views(QWidget& page) : page_(page) {}

    bool curve_shown() const {
        auto* view = view_in("force_curve_");
        if (view == nullptr || view->plot() == nullptr) return false;
        QCustomPlot* plot = view->plot()->custom_plot();
        for (int i = 0; i < plot->graphCount(); ++i)
            if (plot->graph(i)->visible() && plot->graph(i)->data()->size() > 1) return true;
        return false;
    }
    bool histogram_shown(int which) const {
        auto* view = view_in(which == 0 ? "histogram1_" : "histogram2_");
        auto* histogram = view ? dynamic_cast<kelvora::kvoqt::plot::histogram_qt*>(view->plot()) : nullptr;
        return histogram != nullptr && histogram->bars()->data()->size() > 0;
    }
    // Every cell of a grid of `columns` x `rows` points holds a value.
    bool map_shown(int columns, int rows) const {
        auto* view = page_.findChild<kelvora::kvoqt::ui::plot_view_qt*>(QStringLiteral("plot_view_qt_map_0"));
        auto* map = view ? dynamic_cast<kelvora::kvoqt::plot::heightmap_qt*>(view->plot()) : nullptr;
        if (map == nullptr) return false;
        const QCPColorMapData& data = *map->color_map()->data();
        return data.keySize() == columns && data.valueSize() == rows;
    }
    bool all_shown(int columns, int rows) const {
        return curve_shown() && histogram_shown(0) && histogram_shown(1) && map_shown(columns, rows);
    }
    std::string describe(int columns, int rows) const {
        return std::string("curve ") + (curve_shown() ? "yes" : "no") + ", histograms " +
               (histogram_shown(0) ? "yes" : "no") + "/" + (histogram_shown(1) ? "yes" : "no") + ", map " +
               (map_shown(columns, rows) ? "yes" : "no");
    }

private:
    kelvora::kvoqt::ui::plot_view_qt* view_in(const char* container) const {
        auto* holder = page_.findChild<QWidget*>(QString::fromLatin1(container));
        return holder ? holder->findChild<kelvora::kvoqt::ui::plot_view_qt*>() : nullptr;
    }

    QWidget& page_;
};

}  // namespace ozu_end_to_end
