#include "view/colormaps_qt.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QSpacerItem>
#include <QStyleOption>

#include <utility>

#include "kvoqt/plot/plot_factory_qt.h"
#include "kvoqt/plot/plot_qt.h"
#include "kvoqt/ui/log_operation.h"
#include "kvoqt/ui/plot_view_qt.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/util/unit.h"
#include "kvostd/workflow/automated_spec_workflow.h"

namespace kelvora::my_ozu::view {
namespace {
constexpr const char* colormaps_logger = "colormaps_qt";

// Until a grid is chosen the maps show a placeholder of 2 x 2 points over
// 10 um, centred on the origin.
constexpr std::uint64_t colormaps_placeholder_points = 2;
constexpr double colormaps_placeholder_half_extent = 5e-6;
}  // namespace

struct colormaps_qt::form {
    QHBoxLayout* horizontalLayout_2 = nullptr;
    kvoqt::ui::plot_view_qt* plot_view_qt_map_0 = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    kvoqt::ui::plot_view_qt* plot_view_qt_map_1 = nullptr;

    void setup(QWidget* view) {
        if (view->objectName().isEmpty()) view->setObjectName(QStringLiteral("colormaps_qt"));
        view->resize(900, 450);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        policy.setHorizontalStretch(0);
        policy.setVerticalStretch(0);
        policy.setHeightForWidth(view->sizePolicy().hasHeightForWidth());
        view->setSizePolicy(policy);
        view->setAutoFillBackground(false);
        horizontalLayout_2 = new QHBoxLayout(view);
        horizontalLayout_2->setSpacing(2);
        horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
        horizontalLayout_2->setContentsMargins(2, 2, 2, 2);
        plot_view_qt_map_0 = new kvoqt::ui::plot_view_qt(view);
        plot_view_qt_map_0->setObjectName(QStringLiteral("plot_view_qt_map_0"));
        horizontalLayout_2->addWidget(plot_view_qt_map_0);
        horizontalSpacer = new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum);
        horizontalLayout_2->addItem(horizontalSpacer);
        plot_view_qt_map_1 = new kvoqt::ui::plot_view_qt(view);
        plot_view_qt_map_1->setObjectName(QStringLiteral("plot_view_qt_map_1"));
        horizontalLayout_2->addWidget(plot_view_qt_map_1);

        view->setWindowTitle(QCoreApplication::translate("colormaps_qt", "Form"));
        QMetaObject::connectSlotsByName(view);
    }
};

colormaps_qt::colormaps_qt(QWidget* parent) : QWidget(parent), form_(std::make_unique<form>()) {
    form_->setup(this);
}

colormaps_qt::~colormaps_qt() {
    // A slot running on the workflow's thread finishes before this returns;
    // none starts afterwards.
    connections_.clear();
}

void colormaps_qt::paintEvent(QPaintEvent* /*event*/) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void colormaps_qt::set_workflow(kvostd::workflow::automated_spec_workflow& workflow,
                                kvoqt::ui::widget_params_bar_qt* params_bar) {
    kvoqt::ui::log_operation(colormaps_logger, "set_workflow");
    workflow_ = &workflow;
    // Made on the GUI thread here, where the view lives; copies of it may be
    // taken and dropped on any thread.
    const QPointer<colormaps_qt> self(this);

    // Handed over before the connections exist, so the maps are there before
    // any grid reaches them: the hand-off keeps order.
    kvostd::util::run_in_ui_thread([self, params_bar] {
        if (self) self->create_maps(params_bar);
    });

    auto* bound = &workflow;
    const auto signals = workflow.signals_pi();
    // An unselected grid arrives as an index past the list: ignored, the maps
    // keep the last grid.
    connections_.add(signals.on_grid_selected.connect([self, bound](std::uint64_t index) {
        const auto list = bound->spec_maps_copy();
        if (!list || index >= list->size()) return;
        kvostd::util::run_in_ui_thread([self, index] {
            if (self) self->apply_grid(index);
        });
    }));
    connections_.add(signals.on_data_set_resized.connect([self, bound] {
        kvostd::util::run_in_ui_thread([self, bound] {
            if (self && bound->has_selected_grid()) self->apply_grid(bound->selected_grid());
        });
    }));
}

void colormaps_qt::create_maps(kvoqt::ui::widget_params_bar_qt* params_bar) {
    const kvoqt::plot::plot_factory_qt factory;
    auto* provider = &workflow_->data_provider_scalar();
    for (kvoqt::ui::plot_view_qt* view : {form_->plot_view_qt_map_0, form_->plot_view_qt_map_1}) {
        view->set_plot(factory.create(kvoqt::plot::plot_factory_qt::provider_plot, provider, params_bar));
        kvoqt::plot::plot_qt* map = view->plot();
        map->set_map_size(colormaps_placeholder_points, colormaps_placeholder_points);
        map->set_map_range(-colormaps_placeholder_half_extent, colormaps_placeholder_half_extent,
                           -colormaps_placeholder_half_extent, colormaps_placeholder_half_extent,
                           kvostd::util::unit{kvostd::util::unit::meter});
    }
}

void colormaps_qt::apply_grid(std::uint64_t index) {
    // The list may have changed since the selection was checked on the
    // workflow's thread: an index that no longer fits changes nothing.
    const auto list = workflow_->spec_maps_copy();
    if (!list || index >= list->size()) return;
    const auto& record = (*list)[index];
    if (!record || !kvostd::spectroscopy::holds_grid_placement(record)) return;
    const kvostd::spectroscopy::grid_placement grid = kvostd::spectroscopy::get_grid_placement(record);
    // Start and end are relative to the grid's centre; the maps take them as
    // they are.
    for (kvoqt::ui::plot_view_qt* view : {form_->plot_view_qt_map_0, form_->plot_view_qt_map_1}) {
        kvoqt::plot::plot_qt* map = view->plot();
        if (map == nullptr) continue;
        map->set_map_size(grid.x_point_count, grid.y_point_count);
        map->set_map_range(grid.start.x, grid.end.x, grid.start.y, grid.end.y,
                           kvostd::util::unit{kvostd::util::unit::meter});
    }
}

}  // namespace kelvora::my_ozu::view
