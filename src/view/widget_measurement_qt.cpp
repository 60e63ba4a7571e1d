/*
 * Builds a page of two rows from nested Qt layouts and moves ready-made widgets between its cells.
 * The form creates the empty containers once; the setters put widgets into them, and the two
 * arrangements first clear the shared places through detach and then add back what they show.
 * Arranging, resizing and showing the page end in update_image_area_width, which sets nothing but
 * a maximum size on the picture's container and leaves the real sizing to the layouts. A widget
 * has to be set before an arrangement can place it.
 */
#include "view/widget_measurement_qt.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QVBoxLayout>

#include <algorithm>

#include "kvoqt/ui/log_operation.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_spec_file_list_qt.h"

namespace kelvora::my_ozu::view {
namespace {
constexpr const char* measurement_page_logger = "widget_measurement_qt";
// The form's; a page too narrow for a 4:3 picture of its top row's height
// lowers it.
constexpr int imaging_area_maximum_height = 1000;

// setSizePolicy replaces the whole policy, so the widget's own height-for-width flag is carried
// over into the new one.
QWidget* measurement_page_container(const char* name, QWidget* parent, QSizePolicy::Policy horizontal,
                                    QSizePolicy::Policy vertical) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    QSizePolicy policy(horizontal, vertical);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    policy.setHeightForWidth(widget->sizePolicy().hasHeightForWidth());
    widget->setSizePolicy(policy);
    return widget;
}

// Passing the owner to the constructor installs the layout as that widget's own, and a widget can
// have just one, so call this once per owner. Zero spacing and margins replace the style's
// defaults, which would leave gaps at each level of nesting.
template <class Layout>
Layout* measurement_page_layout(const char* name, QWidget* owner) {
    auto* layout = new Layout(owner);
    layout->setSpacing(0);
    layout->setObjectName(QString::fromLatin1(name));
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}
}  // namespace

// Plain pointers into the page's widget tree. The Qt parents delete what they point to, so the
// form deletes nothing. They are null until setup has run, and the page's methods use them
// unchecked.
struct widget_measurement_qt::form {
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* container_top_ = nullptr;
    QHBoxLayout* horizontalLayout_main_area_ = nullptr;
    QWidget* container_imaging_area_ = nullptr;
    QVBoxLayout* verticalLayout_image_area_ = nullptr;
    QWidget* container_right_ = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* force_curve_ = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QWidget* container_histrogram_ = nullptr;
    QHBoxLayout* horizontalLayout_histograms = nullptr;
    QWidget* histograms_ = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QWidget* histogram1_ = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QWidget* histogram2_ = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QWidget* container_bottom_ = nullptr;
    QHBoxLayout* horizontalLayout_maps_ = nullptr;
    QWidget* container_measurement_results_ = nullptr;
    QVBoxLayout* verticalLayout_4 = nullptr;
    QWidget* container_graphs_bottom_right_ = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;

    // Runs once, from the constructor. verticalLayout has to exist before the row builders,
    // because each appends its row to it, and the order of those two calls is the order of the
    // rows on screen.
    void setup(QWidget* page) {
        if (page->objectName().isEmpty()) page->setObjectName(QStringLiteral("widget_measurement_qt"));
        page->resize(1101, 771);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        policy.setHeightForWidth(page->sizePolicy().hasHeightForWidth());
        page->setSizePolicy(policy);
        // An explicit minimum takes precedence over the one Qt derives from the page's layout, so
        // a surrounding layout may make the page smaller than its rows ask for.
        page->setMinimumSize(QSize(10, 10));
        // The page's own layout keeps Qt's default spacing.
        verticalLayout = new QVBoxLayout(page);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setContentsMargins(0, 0, 0, 0);

        setup_top_row(page);
        setup_bottom_row(page);

        page->setWindowTitle(QCoreApplication::translate("widget_measurement_qt", "Form"));
        // Finds children by object name, so it comes after both rows are built and named.
        QMetaObject::connectSlotsByName(page);
    }

    // Builds the picture's container on the left and a column on the right with the force curve
    // above the histograms. The cells stay empty until the page's setters fill them.
    void setup_top_row(QWidget* page) {
        constexpr auto expanding = QSizePolicy::Expanding;
        constexpr auto minimum_expanding = QSizePolicy::MinimumExpanding;
        container_top_ = measurement_page_container("container_top_", page, expanding, expanding);
        container_top_->setAutoFillBackground(true);
        horizontalLayout_main_area_ = measurement_page_layout<QHBoxLayout>("horizontalLayout_main_area_", container_top_);
        // The 4 pixels at the top are not part of contentsRect, from which update_image_area_width
        // takes the picture's height: a row 404 high gives a picture 400 high.
        horizontalLayout_main_area_->setContentsMargins(0, 4, 0, 0);

        container_imaging_area_ = measurement_page_container("container_imaging_area_", container_top_, expanding,
                                                             expanding);
        // Small enough that the whole page fits the main window's main area at
        // 1280 x 800; more room goes to the picture and the plots.
        container_imaging_area_->setMinimumSize(QSize(320, 240));
        // A starting limit; update_image_area_width replaces both numbers as soon as the page is
        // resized, shown or arranged.
        container_imaging_area_->setMaximumSize(QSize(1000, imaging_area_maximum_height));
        container_imaging_area_->setAutoFillBackground(true);
        verticalLayout_image_area_ =
            measurement_page_layout<QVBoxLayout>("verticalLayout_image_area_", container_imaging_area_);
        horizontalLayout_main_area_->addWidget(container_imaging_area_);

        container_right_ = measurement_page_container("container_right_", container_top_, expanding, expanding);
        container_right_->setMinimumSize(QSize(400, 240));
        container_right_->setAutoFillBackground(true);
        verticalLayout_2 = measurement_page_layout<QVBoxLayout>("verticalLayout_2", container_right_);

        force_curve_ =
            measurement_page_container("force_curve_", container_right_, minimum_expanding, minimum_expanding);
        force_curve_->setMaximumSize(QSize(16777215, 16777215));
        force_curve_->setAutoFillBackground(true);
        horizontalLayout_3 = measurement_page_layout<QHBoxLayout>("horizontalLayout_3", force_curve_);
        verticalLayout_2->addWidget(force_curve_);

        // Holds the histograms in the arrangement with maps. A zero minimum counts as unset in Qt,
        // so the space it needs comes from its layout; once the histograms have moved out, that
        // layout is empty and asks for no height, which leaves the column to the force curve.
        container_histrogram_ = new QWidget(container_right_);
        container_histrogram_->setObjectName(QStringLiteral("container_histrogram_"));
        container_histrogram_->setMinimumSize(QSize(0, 0));
        container_histrogram_->setAutoFillBackground(true);
        horizontalLayout_histograms =
            measurement_page_layout<QHBoxLayout>("horizontalLayout_histograms", container_histrogram_);
        // The unit that the arrangements move. Both histogram cells sit inside it, so a single
        // re-parenting takes the pair along.
        histograms_ = new QWidget(container_histrogram_);
        histograms_->setObjectName(QStringLiteral("histograms_"));
        horizontalLayout_4 = measurement_page_layout<QHBoxLayout>("horizontalLayout_4", histograms_);
        histogram1_ = measurement_page_container("histogram1_", histograms_, minimum_expanding, minimum_expanding);
        horizontalLayout = measurement_page_layout<QHBoxLayout>("horizontalLayout", histogram1_);
        horizontalLayout_4->addWidget(histogram1_);
        histogram2_ = measurement_page_container("histogram2_", histograms_, minimum_expanding, minimum_expanding);
        horizontalLayout_2 = measurement_page_layout<QHBoxLayout>("horizontalLayout_2", histogram2_);
        horizontalLayout_4->addWidget(histogram2_);
        horizontalLayout_histograms->addWidget(histograms_);
        verticalLayout_2->addWidget(container_histrogram_);

        horizontalLayout_main_area_->addWidget(container_right_);
        // The picture takes its 4:3 width before the plots widen beyond their
        // minimum.
        horizontalLayout_main_area_->setStretchFactor(container_imaging_area_, 1000);
        // Stretch factors are looked up by widget, so both widgets must already be in the layout.
        // At 1000 to 1 nearly all spare width goes to the picture until it reaches its maximum,
        // and what is left then goes to this column.
        horizontalLayout_main_area_->setStretchFactor(container_right_, 1);
        verticalLayout->addWidget(container_top_);
    }

    // Builds the results' container at a fixed width of 400 and, beside it, a container that takes
    // the remaining width.
    void setup_bottom_row(QWidget* page) {
        container_bottom_ = new QWidget(page);
        container_bottom_->setObjectName(QStringLiteral("container_bottom_"));
        // No fixed minimum: the results' own height is the least the row
        // needs, and the page fits the main area at 1280 x 800.
        container_bottom_->setMinimumSize(QSize(0, 0));
        container_bottom_->setMaximumSize(QSize(16777215, 600));
        horizontalLayout_maps_ = measurement_page_layout<QHBoxLayout>("horizontalLayout_maps_", container_bottom_);

        // As high as the results need (at most 520), so that they are not cut
        // off below on a low screen.
        container_measurement_results_ = measurement_page_container(
            "container_measurement_results_", container_bottom_, QSizePolicy::Fixed, QSizePolicy::Preferred);
        container_measurement_results_->setFixedWidth(400);
        container_measurement_results_->setMaximumHeight(520);
        verticalLayout_4 = measurement_page_layout<QVBoxLayout>("verticalLayout_4", container_measurement_results_);
        horizontalLayout_maps_->addWidget(container_measurement_results_);

        // Its layout, verticalLayout_3, is the place the two arrangements share: it holds the
        // colour maps in one and the histograms in the other.
        container_graphs_bottom_right_ = new QWidget(container_bottom_);
        container_graphs_bottom_right_->setObjectName(QStringLiteral("container_graphs_bottom_right_"));
        verticalLayout_3 = measurement_page_layout<QVBoxLayout>("verticalLayout_3", container_graphs_bottom_right_);
        horizontalLayout_maps_->addWidget(container_graphs_bottom_right_);

        verticalLayout->addWidget(container_bottom_);
    }
};

widget_measurement_qt::widget_measurement_qt(QWidget* parent) : QWidget(parent), form_(std::make_unique<form>()) {
    form_->setup(this);
}

// Defined here because form is complete only in this file, and the unique_ptr needs the complete
// type to delete it.
widget_measurement_qt::~widget_measurement_qt() = default;

// Adding the area to the layout re-parents it, which takes it away from the page that held it
// before. Null clears the pointer, after which update_image_area_width goes by the 4:3 rule alone.
void widget_measurement_qt::set_image_area(widget_image_area_qt* area) {
    kvoqt::ui::log_operation(measurement_page_logger, "set_image_area");
    image_area_ = area;
    if (area == nullptr) return;
    // A page that showed the area meanwhile took it by re-parenting, which
    // dropped it from this layout; while it is still here nothing changes.
    QVBoxLayout* layout = form_->verticalLayout_image_area_;
    if (layout->indexOf(area) < 0) layout->addWidget(area);
    // The other host may have hidden it (a stack hides its other pages).
    area->show();
}

void widget_measurement_qt::set_measurement_results(QWidget* results) {
    kvoqt::ui::log_operation(measurement_page_logger, "set_measurement_results");
    measurement_results_ = results;
    if (results != nullptr) form_->verticalLayout_4->addWidget(results);
}

void widget_measurement_qt::set_force_curve(QWidget* force_curve) {
    kvoqt::ui::log_operation(measurement_page_logger, "set_force_curve");
    force_curve_ = force_curve;
    if (force_curve != nullptr) form_->horizontalLayout_3->addWidget(force_curve);
}

// Remembers the container around both cells, not the plots themselves, since that container is
// what the arrangements move. Until this call histograms_ is null and an arrangement leaves the
// container where setup put it. Either plot may be null; its cell then gets nothing.
void widget_measurement_qt::set_histograms(QWidget* first, QWidget* second) {
    kvoqt::ui::log_operation(measurement_page_logger, "set_histograms");
    histograms_ = form_->histograms_;
    if (first != nullptr) form_->horizontalLayout->addWidget(first);
    if (second != nullptr) form_->horizontalLayout_2->addWidget(second);
}

// The maps go into the bottom-right layout at once, before any arrangement is chosen;
// arrange_without_maps takes them out again through detach.
void widget_measurement_qt::set_colormaps(QWidget* colormaps) {
    kvoqt::ui::log_operation(measurement_page_logger, "set_colormaps");
    colormaps_ = colormaps;
    if (colormaps != nullptr) form_->verticalLayout_3->addWidget(colormaps);
}

// removeWidget takes a widget out of the layout but leaves its parent and geometry alone. The maps
// are hidden first, or they would stay painted at their old place. The histograms need no hiding,
// as both callers add them to a layout again straight away.
void widget_measurement_qt::detach() {
    if (colormaps_ != nullptr) {
        colormaps_->hide();
        form_->verticalLayout_3->removeWidget(colormaps_);
    }
    if (histograms_ != nullptr) {
        // Either layout may hold the histograms, depending on the last arrangement. Removing a
        // widget from a layout that does not hold it does nothing, so no record of the arrangement
        // is needed.
        form_->horizontalLayout_histograms->removeWidget(histograms_);
        form_->verticalLayout_3->removeWidget(histograms_);
    }
}

void widget_measurement_qt::arrange_with_maps() {
    kvoqt::ui::log_operation(measurement_page_logger, "arrange_with_maps");
    detach();
    if (histograms_ != nullptr) {
        form_->horizontalLayout_histograms->addWidget(histograms_);
        // Moving to another parent hides a widget in Qt, so it has to be shown explicitly.
        histograms_->show();
    }
    if (colormaps_ != nullptr) {
        form_->verticalLayout_3->addWidget(colormaps_);
        colormaps_->show();
    }
    // Comes after the move, because histograms under the force curve can raise the right column's
    // minimum width and so leave the picture less room.
    update_image_area_width();
    update();
}

// The colour maps stay as detach leaves them, hidden and in no layout but still a child of their
// container, so arrange_with_maps can bring them back.
void widget_measurement_qt::arrange_without_maps() {
    kvoqt::ui::log_operation(measurement_page_logger, "arrange_without_maps");
    detach();
    if (histograms_ != nullptr) {
        form_->verticalLayout_3->addWidget(histograms_);
        histograms_->show();
    }
    update_image_area_width();
    update();
}

void widget_measurement_qt::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    update_image_area_width();
}

// Worked out again here because isVisible is false for a file list on a hidden page, so the list's
// width can be chosen only once the page is shown.
void widget_measurement_qt::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    update_image_area_width();
}

// Works from the geometry the top row has now and the right column's minimum, and caps the
// container accordingly. The cap is needed because the stretch factors would otherwise hand the
// picture nearly all spare width.
void widget_measurement_qt::update_image_area_width() {
    QWidget* container = form_->container_imaging_area_;
    int width = 0;
    int height = imaging_area_maximum_height;
    const QWidget* file_list = image_area_ != nullptr ? image_area_->file_list() : nullptr;
    if (file_list != nullptr && file_list->isVisible()) {
        // The list is no picture, so no ratio applies: its minimum width becomes the container's
        // maximum, and the height limit stays at 1000.
        width = file_list->minimumWidth();
    } else {
        // A 4:3 picture of the row's height, in whole pixels.
        const QHBoxLayout* row = form_->horizontalLayout_main_area_;
        // The cast cuts off the fraction: a height of 400 gives 533.33 and so a width of 533.
        width = static_cast<int>(row->contentsRect().height() * 1.3333333333333333);
        // Where the plots' minimum leaves less room, the picture is as high as
        // 3/4 of the width it gets: the view fills its height and would cut a
        // taller one at its sides.
        const QWidget* right = form_->container_right_;
        const int room = row->contentsRect().width() - row->spacing() -
                         std::max(right->minimumWidth(), right->minimumSizeHint().width());
        // With a height of 400 and a right minimum of 400, a row 1000 wide leaves 600, so 533
        // stands. A row 800 wide leaves 400, which gives 400 x 300. A row 700 wide leaves 300,
        // which the container's minimum raises to 320, giving 320 x 240.
        if (room < width) {
            width = std::max(room, container->minimumWidth());
            height = width * 3 / 4;
        }
    }
    // Keeps the height limit from falling below the container's minimum. At 320 x 240 the two just
    // meet, since 3/4 of 320 is 240; the clamp matters if those minimums are changed to another
    // ratio.
    container->setMaximumSize(width, std::max(height, container->minimumHeight()));
    update();
}

}  // namespace kelvora::my_ozu::view
