/*
 * Shows a row of icon buttons for choosing a view and turns each click into one of the class's own
 * signals. A constant table holds what differs between the buttons, and its index is the view
 * index used throughout: for the buttons array, the signals and the public methods. The position
 * on screen comes from a separate order list. The row does not switch views itself;
 * set_checked_view tells it from outside which button to mark.
 */
#include "view/widget_image_area_controls_qt.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QMetaObject>
#include <QPushButton>

#include "kvoqt/ui/log_operation.h"

namespace kelvora::my_ozu::view {
namespace {

constexpr const char* image_area_controls_logger = "widget_image_area_controls_qt";

using image_area_controls_signal = void (widget_image_area_controls_qt::*)();

// One row per view button, by index. Camera kinds and button indexes differ,
// so the one is looked up from the other here only.
struct image_area_view_button {
    int camera_kind;  // 0: no camera
    const char* object_name;
    const char* icon;
    image_area_controls_signal clicked;
    // Missing overview and microscope cameras leave no gap; the top and
    // side view buttons stay in place, disabled.
    bool hidden_when_unavailable;
    // The icons alone do not say which camera they show.
    const char* tool_tip;
};

// The position of a row is its view index, so moving one changes the meaning of every index passed
// in by callers. image_area_layout_order has to change along with it.
const std::array<image_area_view_button, widget_image_area_controls_qt::view_count> image_area_view_buttons = {{
    {5, "qpush_button_overview_cam_", ":/my_ozu/rc/my_ozu/camera_overview_28_orange.png",
     &widget_image_area_controls_qt::overview_cam, true, "Overview Camera"},
    {6, "qpush_button_microscope_cam_", ":/my_ozu/rc/my_ozu/camera_umv_28_orange.png",
     &widget_image_area_controls_qt::microscope_cam, true, "Microscope Camera"},
    {2, "qpush_button_topview_cam_", ":/my_ozu/rc/my_ozu/camera_topview_28_orange.png",
     &widget_image_area_controls_qt::topview_cam, false, "Top View Camera"},
    {3, "qpush_button_sideview_cam_", ":/my_ozu/rc/my_ozu/camera_sideview_28_orange.png",
     &widget_image_area_controls_qt::sideview_cam, false, "Side View Camera"},
    {0, "qpush_button_experiment_view_", ":/my_ozu/rc/my_ozu/experiment_view_28_orange.png",
     &widget_image_area_controls_qt::experiment, true, "Experiment Picture"},
}};

// Left to right: the microscope first, where the operator looks most.
constexpr std::array<int, widget_image_area_controls_qt::view_count> image_area_layout_order = {1, 0, 2, 3, 4};

// An orange underline marks the pressed and the checked button.
const char* const image_area_button_style =
    "QPushButton:pressed{\n\t border: 2px solid transparent;\n    border-bottom: 2px solid #ed7225;\n}\n\n"
    "QPushButton:checked{\n   border: 2px solid transparent;\n    border-bottom: 2px solid #ed7225;\n}";

// Guards the public lookups, since std::array's operator[] does not check its index.
bool image_area_in_row(int index) { return index >= 0 && index < widget_image_area_controls_qt::view_count; }

}  // namespace

struct widget_image_area_controls_qt::form {
    QHBoxLayout* horizontalLayout = nullptr;
    std::array<QPushButton*, view_count> buttons{};

    void setup(QWidget* row) {
        if (row->objectName().isEmpty()) row->setObjectName(QStringLiteral("widget_image_area_controls_qt"));
        row->resize(128, 32);
        QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        policy.setHorizontalStretch(0);
        policy.setVerticalStretch(0);
        policy.setHeightForWidth(row->sizePolicy().hasHeightForWidth());
        row->setSizePolicy(policy);
        row->setMinimumSize(QSize(128, 32));
        // Five buttons of 28 with four gaps of 4 need 140 + 16 = 156, the maximum width. With two
        // buttons hidden, 84 + 8 = 92 would do, but the minimum keeps the row at 128.
        row->setMaximumSize(QSize(156, 32));
        horizontalLayout = new QHBoxLayout(row);
        horizontalLayout->setSpacing(4);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setContentsMargins(0, 0, 0, 0);
        // Walks the screen order but stores by view index: the first pass has index 1, so the
        // microscope button goes leftmost in the layout and into buttons[1].
        for (const int index : image_area_layout_order) {
            const auto& view = image_area_view_buttons[static_cast<std::size_t>(index)];
            auto* button = new QPushButton(row);
            button->setObjectName(QString::fromLatin1(view.object_name));
            button->setMinimumSize(QSize(28, 32));
            button->setMaximumSize(QSize(28, 32));
            button->setStyleSheet(QString::fromLatin1(image_area_button_style));
            button->setIcon(QIcon(QString::fromLatin1(view.icon)));
            button->setIconSize(QSize(28, 28));
            button->setToolTip(QCoreApplication::translate("widget_image_area_controls_qt", view.tool_tip));
            // A click toggles the clicked button by itself and leaves the others alone, as the
            // buttons form no exclusive group. Only set_checked_view brings the row back to a
            // single marked button.
            button->setCheckable(true);
            button->setChecked(false);
            horizontalLayout->addWidget(button);
            buttons[static_cast<std::size_t>(index)] = button;
        }

        row->setWindowTitle(QCoreApplication::translate("widget_image_area_controls_qt", "Form"));
        for (auto* button : buttons) button->setText(QString());
        QMetaObject::connectSlotsByName(row);
    }
};

widget_image_area_controls_qt::widget_image_area_controls_qt(QWidget* parent)
    : QWidget(parent), form_(std::make_unique<form>()) {
    form_->setup(this);
    for (int index = 0; index < view_count; ++index) {
        const auto signal = image_area_view_buttons[static_cast<std::size_t>(index)].clicked;
        // The member pointer is captured by value because the loop variable is gone when the click
        // arrives; calling it through this emits the signal of that row.
        connect(form_->buttons[static_cast<std::size_t>(index)], &QPushButton::clicked, this,
                [this, signal] { Q_EMIT(this->*signal)(); });
    }
}

widget_image_area_controls_qt::~widget_image_area_controls_qt() = default;

// Index 0 gives 5 and index 2 gives 2. The result 0 stands both for the experiment picture, which
// has no camera, and for an index outside the row.
int widget_image_area_controls_qt::camera_kind(int index) {
    return image_area_in_row(index) ? image_area_view_buttons[static_cast<std::size_t>(index)].camera_kind : 0;
}

// An index outside the row, such as -1, leaves no button checked. setChecked does not emit
// clicked, so marking a view here does not request it again.
void widget_image_area_controls_qt::set_checked_view(int index) {
    kvoqt::ui::log_operation(image_area_controls_logger, "set_checked_view");
    for (int i = 0; i < view_count; ++i) form_->buttons[static_cast<std::size_t>(i)]->setChecked(i == index);
}

// The table decides the form: without a microscope camera button 1 disappears, without a top view
// camera button 2 stays visible but greyed out. An index outside the row is ignored.
void widget_image_area_controls_qt::set_view_enabled(int index, bool available) {
    kvoqt::ui::log_operation(image_area_controls_logger, "set_view_enabled");
    if (!image_area_in_row(index)) return;
    auto* button = form_->buttons[static_cast<std::size_t>(index)];
    if (image_area_view_buttons[static_cast<std::size_t>(index)].hidden_when_unavailable)
        button->setVisible(available);
    else
        button->setEnabled(available);
}

// Acts on every button regardless of availability: passing true also shows one that
// set_view_enabled had hidden, so the later of the two calls wins. The enabled state is left as it
// is.
void widget_image_area_controls_qt::set_buttons_visible(bool visible) {
    kvoqt::ui::log_operation(image_area_controls_logger, "set_buttons_visible");
    for (auto* button : form_->buttons) button->setVisible(visible);
}

// Null for an index outside the row; otherwise the button still belongs to this widget and must
// not be deleted by the caller.
QPushButton* widget_image_area_controls_qt::button(int index) const {
    return image_area_in_row(index) ? form_->buttons[static_cast<std::size_t>(index)] : nullptr;
}

}  // namespace kelvora::my_ozu::view
