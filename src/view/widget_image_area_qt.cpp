#include "view/widget_image_area_qt.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QPainter>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOption>

#include "kvoqt/ui/animated_fade_qt.h"
#include "kvoqt/ui/log_operation.h"
#include "view/widget_image_area_controls_qt.h"
#include "view/widget_spec_file_list_qt.h"
#include "view/widget_still_image_qt.h"
#include "view/widget_video_stream_qt.h"

namespace kelvora::my_ozu::view {
namespace {

constexpr const char* image_area_logger = "widget_image_area_qt";

using image_area_buttons = widget_image_area_controls_qt;

}  // namespace

struct widget_image_area_qt::form {
    QHBoxLayout* horizontalLayout = nullptr;
    QStackedWidget* stacked_widgets = nullptr;
    widget_video_stream_qt* widget_video_stream = nullptr;
    widget_still_image_qt* widget_still_image = nullptr;
    widget_spec_file_list_qt* widget_file_list = nullptr;

    void setup(QWidget* panel) {
        if (panel->objectName().isEmpty()) panel->setObjectName(QStringLiteral("widget_image_area_qt"));
        panel->resize(400, 300);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        policy.setHorizontalStretch(0);
        policy.setVerticalStretch(0);
        policy.setHeightForWidth(panel->sizePolicy().hasHeightForWidth());
        panel->setSizePolicy(policy);
        // A 4:3 picture that still leaves the measurement page room for its
        // plots and results at 1280 x 800.
        panel->setMinimumSize(QSize(320, 240));
        panel->setAutoFillBackground(false);
        // No placeholder background: the pages are polished while the form
        // is built, and one set here would stay in their palettes after the
        // panel's own style sheet has replaced it.
        horizontalLayout = new QHBoxLayout(panel);
        horizontalLayout->setSpacing(0);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setContentsMargins(0, 0, 0, 0);
        stacked_widgets = new QStackedWidget(panel);
        stacked_widgets->setObjectName(QStringLiteral("stacked_widgets"));
        QSizePolicy stack_policy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
        stack_policy.setHorizontalStretch(0);
        stack_policy.setVerticalStretch(0);
        stack_policy.setHeightForWidth(stacked_widgets->sizePolicy().hasHeightForWidth());
        stacked_widgets->setSizePolicy(stack_policy);
        stacked_widgets->setMinimumSize(QSize(133, 100));
        stacked_widgets->setStyleSheet(QString());
        widget_video_stream = new widget_video_stream_qt();
        widget_video_stream->setObjectName(QStringLiteral("widget_video_stream"));
        stacked_widgets->addWidget(widget_video_stream);
        widget_still_image = new widget_still_image_qt();
        widget_still_image->setObjectName(QStringLiteral("widget_still_image"));
        stacked_widgets->addWidget(widget_still_image);
        widget_file_list = new widget_spec_file_list_qt();
        widget_file_list->setObjectName(QStringLiteral("widget_file_list"));
        stacked_widgets->addWidget(widget_file_list);
        horizontalLayout->addWidget(stacked_widgets);

        panel->setWindowTitle(QCoreApplication::translate("widget_image_area_qt", "Form"));
        stacked_widgets->setCurrentIndex(file_list_page);
        QMetaObject::connectSlotsByName(panel);
    }
};

widget_image_area_qt::widget_image_area_qt(QWidget* parent)
    : fade_trigger_widget_qt(parent), form_(std::make_unique<form>()) {
    form_->setup(this);

    // Made without a parent so that the fade's effect is in place before
    // the row is first shown; it floats over the corner, outside the layout.
    view_buttons_ = new widget_image_area_controls_qt();
    fade_ = std::make_unique<kvoqt::ui::animated_fade_qt>(view_buttons_, this);
    view_buttons_->setParent(this);
    view_buttons_->show();

    // Over pictures the panel is see-through; paintEvent draws this.
    setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 0); border: 0;"));

    connect(view_buttons_, &image_area_buttons::topview_cam, this, &widget_image_area_qt::show_top_camera);
    connect(view_buttons_, &image_area_buttons::sideview_cam, this, &widget_image_area_qt::show_side_camera);
    connect(view_buttons_, &image_area_buttons::overview_cam, this, &widget_image_area_qt::show_overview_camera);
    connect(view_buttons_, &image_area_buttons::microscope_cam, this, &widget_image_area_qt::show_microscope_camera);
    connect(view_buttons_, &image_area_buttons::experiment, this, &widget_image_area_qt::show_experiment_view);
    connect(form_->widget_video_stream, &widget_video_stream_qt::cameras_changed, this,
            &widget_image_area_qt::update_view_buttons);

    view_buttons_->set_checked_view(image_area_buttons::overview);
    update_view_buttons();
}

// The fade goes first and lets go of this panel's pointer signals; the
// pages and the row go with the panel's children. Hiding them on the way out
// can still report a camera change (the video page runs what its camera
// handed over when it lets the camera go), and this panel is no longer whole
// then: the children's signals are cut before.
widget_image_area_qt::~widget_image_area_qt() {
    disconnect(form_->widget_video_stream, nullptr, this, nullptr);
    disconnect(view_buttons_, nullptr, this, nullptr);
}

void widget_image_area_qt::paintEvent(QPaintEvent* event) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    painter.end();
    fade_trigger_widget_qt::paintEvent(event);
}

void widget_image_area_qt::show_overview_camera() {
    kvoqt::ui::log_operation(image_area_logger, "show_overview_camera");
    switch_camera(image_area_buttons::overview, &application::video_stream::show_overview_camera);
}

void widget_image_area_qt::show_microscope_camera() {
    kvoqt::ui::log_operation(image_area_logger, "show_microscope_camera");
    switch_camera(image_area_buttons::microscope, &application::video_stream::show_microscope_camera);
}

void widget_image_area_qt::show_top_camera() {
    kvoqt::ui::log_operation(image_area_logger, "show_top_camera");
    switch_camera(image_area_buttons::top_view, &application::video_stream::show_top_camera);
}

void widget_image_area_qt::show_side_camera() {
    kvoqt::ui::log_operation(image_area_logger, "show_side_camera");
    switch_camera(image_area_buttons::side_view, &application::video_stream::show_side_camera);
}

void widget_image_area_qt::switch_camera(int view, void (application::video_stream::*show)()) {
    application::video_stream* video = form_->widget_video_stream;
    if (video->is_camera_view_ready()) {
        // Showing the page restores the camera shown last; the switch then
        // replaces it.
        form_->stacked_widgets->setCurrentIndex(live_video_page);
        view_buttons_->show();
        update_view_buttons();
        (video->*show)();
        view_buttons_->set_checked_view(view);
        Q_EMIT widget_changed();
    }
    update_view_buttons();
}

void widget_image_area_qt::show_experiment_view() {
    kvoqt::ui::log_operation(image_area_logger, "show_experiment_view");
    show_picture_page();
    update_view_buttons();
}

void widget_image_area_qt::show_picture_page() {
    form_->widget_video_stream->release_camera();
    form_->stacked_widgets->setCurrentIndex(experiment_picture_page);
    view_buttons_->show();
    view_buttons_->set_checked_view(image_area_buttons::experiment_picture);
    Q_EMIT widget_changed();
}

void widget_image_area_qt::set_live_views_visible(bool visible) {
    kvoqt::ui::log_operation(image_area_logger, "set_live_views_visible");
    view_buttons_->set_buttons_visible(visible);
    if (!visible) {
        if (form_->widget_still_image->has_image()) {
            show_picture_page();
        } else {
            form_->stacked_widgets->setCurrentIndex(file_list_page);
            view_buttons_->hide();
        }
    }
    update_view_buttons();
}

void widget_image_area_qt::set_crosshair_enabled(bool enabled) {
    kvoqt::ui::log_operation(image_area_logger, "set_crosshair_enabled");
    auto* video = form_->widget_video_stream;
    if (video->is_camera_view_ready()) video->set_microscope_view_active(enabled);
}

void widget_image_area_qt::update_view_buttons() {
    kvoqt::ui::log_operation(image_area_logger, "update_view_buttons");
    const auto* video = form_->widget_video_stream;
    // The experiment button stays as it is: the picture is always there.
    for (const int view : {image_area_buttons::overview, image_area_buttons::microscope, image_area_buttons::side_view,
                           image_area_buttons::top_view})
        view_buttons_->set_view_enabled(view, video->is_camera_available(image_area_buttons::camera_kind(view)));
}

kvostd::camera::camera_device widget_image_area_qt::current_camera() const {
    return form_->widget_video_stream->camera();
}

widget_video_stream_qt* widget_image_area_qt::video_stream() const { return form_->widget_video_stream; }
widget_still_image_qt* widget_image_area_qt::still_image() const { return form_->widget_still_image; }
widget_spec_file_list_qt* widget_image_area_qt::file_list() const { return form_->widget_file_list; }

}  // namespace kelvora::my_ozu::view
