/*
 * Shows a camera's frames in a graphics scene, draws overlays on them and joins a bar of camera
 * controls to the model. The model's hooks may run on other threads, so they hand their widget
 * work to the GUI thread through run_while_whole. Frames go through a single slot under
 * pending_mutex_: on_frame fills it, show_pending_frame empties it, and show_frame then fits the
 * view, brings the overlays up to date and sets the picture. Showing and hiding the view switch
 * this flow on and off through visible_. The constructor fills the controls before binding them,
 * and the destructor stops posted work and the hooks before it takes the widgets apart.
 */
#include "view/widget_video_stream_qt.h"

#include <QBrush>
#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "kvostd/util/log.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"
#include "view/widget_video_stream_controls_qt.h"

namespace kelvora::my_ozu::view {

namespace {

constexpr const char* video_view_logger = "widget_video_stream_qt";
// Qt looks up the translated texts of this view under this context. A translation made under
// another context is not found, and the source text is shown instead.
constexpr const char* video_view_context = "widget_video_stream_qt";
// The size of the largest camera picture, until the first frame tells.
constexpr int video_view_initial_width = 2592;
// These two match the starting values of frame_width_ and frame_height_. A first frame of exactly
// 2592 by 1944 therefore counts as no change of size, and show_frame relies on the scene rectangle
// the constructor set.
constexpr int video_view_initial_height = 1944;

// The width is in scene units, so a line grows and shrinks with the picture unless the caller
// makes the pen cosmetic, as draw_crosshair does.
QPen video_view_pen(Qt::GlobalColor color, int width) {
    return QPen(QBrush(color), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

}  // namespace

// The pointers own nothing: the widgets are children of the view and are deleted with it, except
// the controls, which the view's destructor deletes early.
struct widget_video_stream_qt::form {
    QVBoxLayout* verticalLayout_2 = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* push_button_calibration_ = nullptr;
    widget_video_stream_controls_qt* widget_videostream_controls = nullptr;

    void setup(QWidget* view) {
        if (view->objectName().isEmpty()) view->setObjectName(QStringLiteral("widget_video_stream_qt"));
        view->resize(846, 587);
        view->setWindowOpacity(0.8);
        verticalLayout_2 = new QVBoxLayout(view);
        verticalLayout_2->setSpacing(0);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        verticalLayout_2->setContentsMargins(0, 0, 0, 0);
        // Made without a parent; addLayout below hands it to the outer layout, which owns it from
        // then on.
        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setSpacing(4);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->addItem(new QSpacerItem(128, 0, QSizePolicy::Fixed, QSizePolicy::Minimum));

        push_button_calibration_ = new QPushButton(view);
        push_button_calibration_->setObjectName(QStringLiteral("push_button_calibration_"));
        push_button_calibration_->setMinimumSize(QSize(28, 28));
        push_button_calibration_->setMaximumSize(QSize(28, 28));
        push_button_calibration_->setAutoFillBackground(true);
        push_button_calibration_->setFlat(false);
        push_button_calibration_->setIcon(QIcon(QStringLiteral(":/my_ozu/rc/my_ozu/camera_settings_28_orange.png")));
        push_button_calibration_->setIconSize(QSize(28, 28));
        horizontalLayout->addWidget(push_button_calibration_);
        horizontalLayout->addItem(new QSpacerItem(8, 0, QSizePolicy::Fixed, QSizePolicy::Minimum));

        widget_videostream_controls = new widget_video_stream_controls_qt(view);
        widget_videostream_controls->setObjectName(QStringLiteral("widget_videostream_controls"));
        widget_videostream_controls->setMinimumSize(QSize(150, 28));
        horizontalLayout->addWidget(widget_videostream_controls);
        // This spacer takes the spare width and the one in the outer layout the spare height,
        // which keeps the row in the top left corner, over the picture.
        horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        verticalLayout_2->addLayout(horizontalLayout);
        verticalLayout_2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

        view->setWindowTitle(QCoreApplication::translate(video_view_context, "Form"));
        push_button_calibration_->setText(QString());
    }
};

// The ratio given to the base class is 4:3, that of the initial picture: 2592 / 1944 = 1.333.
widget_video_stream_qt::widget_video_stream_qt(QWidget* parent)
    : graphics_view_base_qt(parent, 1.3333333333333333), self_(this), form_(std::make_unique<form>()) {
    form_->setup(this);
    auto* controls = form_->widget_videostream_controls;

    scene()->setSceneRect(0, 0, video_view_initial_width, video_view_initial_height);
    QPixmap blank(video_view_initial_width, video_view_initial_height);
    blank.fill(Qt::transparent);
    // The scene owns this item for as long as it lives; notice_ only points to it, so the item is
    // hidden and shown but not deleted here.
    notice_ = scene()->addPixmap(blank);
    // Above the crosshair and the feature rectangles, which stay at the default height of 0.
    notice_->setZValue(1);
    notice_->hide();

    // Before any binder: taking the camera's values must not write them back.
    controls->set_exposure(exposure());
    controls->set_gain(gain());

    controls->bind_exposure([this](int value) { set_exposure(value); });
    controls->bind_gain([this](int value) { set_gain(value); });
    // A negative value becomes 0 before the cast; -1 would otherwise wrap round to the largest
    // unsigned number.
    controls->bind_illumination([this](int value) { set_illumination(static_cast<unsigned>(std::max(value, 0))); });
    controls->bind_focus_in([this] { focus_in(); });
    controls->bind_focus_out([this] { focus_out(); });
    controls->bind_focus_stop([this] { focus_stop(); });
    // The button shows the laser's state, so a click switches to the other.
    controls->bind_laser_on_clicked([this] { set_laser(0); });
    controls->bind_laser_off_clicked([this] { set_laser(1); });
    controls->bind_lens([this](const std::string& name) { camera().select_lens(name); });

    kvostd::util::log(kvostd::util::log_level::debug, video_view_logger,
                      fmt::format("init_ui() has_laser_support {}", has_laser_support()));

    form_->push_button_calibration_->setStyleSheet(
        QStringLiteral("background-color: rgba(255, 255, 255, 0); border: 0;"));
    // isHidden() tells whether the bar itself was hidden, which hide() below makes true, so the
    // first click shows it and the next one hides it.
    connect(form_->push_button_calibration_, &QPushButton::clicked, this,
            [controls] { controls->setVisible(controls->isHidden()); });
    controls->hide();

    scene()->setBackgroundBrush(QBrush(QColor(49, 54, 59, 255)));
    update_connection_notice();
}

widget_video_stream_qt::~widget_video_stream_qt() {
    // First: work posted before and run during the destruction finds the
    // view going.
    whole_ = false;
    // Then: a disconnect waits for a hook still running on another thread,
    // and none starts afterwards.
    release_connections();
    // The controls' callables reach the model, which is destroyed before the
    // widgets are; a lens box emptied on its way out would call one.
    delete form_->widget_videostream_controls;
    form_->widget_videostream_controls = nullptr;
    remove_feature_rectangles();
    hide_crosshair();
    remove_cantilever_marker();
}

void widget_video_stream_qt::showEvent(QShowEvent* event) {
    // Set before the camera is restored: while the flag is false, on_frame drops what it is given,
    // so a frame that came during the restore would be lost.
    visible_.store(true);
    restore_camera();
    show_current_frame();
    graphics_view_base_qt::showEvent(event);
}

void widget_video_stream_qt::hideEvent(QHideEvent* event) {
    visible_.store(false);
    {
        // A hidden view holds no picture, and a hand-off that never ran
        // cannot keep it from reading frames once it is shown again.
        std::lock_guard lock(pending_mutex_);
        // pending_size_changed_ stays as it is. If the dropped frame was the first of a new size,
        // frame_width_ and frame_height_ already hold that size and the next frame compares equal;
        // only the kept flag still makes show_frame fit the view.
        pending_frame_.release();
        show_posted_ = false;
    }
    release_camera();
    graphics_view_base_qt::hideEvent(event);
}

void widget_video_stream_qt::mousePressEvent(QMouseEvent* event) {
    const QPointF point = mapToScene(event->pos());
    // buttons() holds all buttons now down, button() the one just pressed. A right click counts
    // only with no other button held, while a left press counts even with the right button down.
    // The scene has one unit per frame pixel, so the point is in frame pixels.
    if (event->buttons() == Qt::RightButton)
        right_click(point.x(), point.y());
    else if (event->button() == Qt::LeftButton)
        left_click(point.x(), point.y());
}

void widget_video_stream_qt::run_while_whole(std::function<void(widget_video_stream_qt&)> task) {
    kvostd::util::run_in_ui_thread([self = self_, task = std::move(task)] {
        // Both tests are needed: the pointer turns null only once destruction has reached QObject,
        // and whole_ covers the time before that. They run on the thread that destroys the view,
        // so it cannot vanish between test and task.
        if (self && self->whole_) task(*self);
    });
}

void widget_video_stream_qt::on_camera_change_started() {
    // Posted also from the GUI thread: a pixmap may be made and painted only
    // there, and the order with the other hooks' work stays as called.
    run_while_whole([](widget_video_stream_qt& view) {
        QFont font;
        font.setPointSize(50);
        const QPixmap picture = view.notice_picture(QColor(43, 45, 48, 255), font,
                                                    QCoreApplication::translate(video_view_context, "Connecting..."));
        // The overlays mark points in the old camera's picture and would otherwise stand on the
        // notice.
        view.remove_overlays();
        view.set_pixmap(picture);
    });
}

void widget_video_stream_qt::on_camera_updated() {
    run_while_whole([](widget_video_stream_qt& view) { view.refresh_camera_controls(); });
}

bool widget_video_stream_qt::shows_frames() const {
    // While a frame waits for the GUI thread, the next one is not read: the
    // camera converts no frame the view would skip.
    if (!visible_.load()) return false;
    // The answer holds only for this moment; the view may be hidden before the frame arrives, so
    // on_frame tests the flag again.
    std::lock_guard lock(pending_mutex_);
    return !show_posted_;
}

void widget_video_stream_qt::on_frame(const cv::Mat& frame) {
    // The widget's own visibility may not be read on the camera's thread. A
    // matrix of more than two dimensions has no width and height to show.
    if (!visible_.load() || frame.empty() || frame.total() == 0 || frame.dims != 2) return;
    const bool size_changed = frame.cols != frame_width_.load() || frame.rows != frame_height_.load();
    if (size_changed) {
        frame_width_.store(frame.cols);
        frame_height_.store(frame.rows);
    }
    // The header only: the camera publishes every frame in a buffer of its own.
    // Only the newest frame waits for the GUI thread: one that cannot keep up
    // skips frames instead of queueing them, each holding a whole picture.
    {
        std::lock_guard lock(pending_mutex_);
        pending_frame_ = frame;
        // Kept true until a frame is shown. If frame A brings a new size and B, of the same size,
        // replaces it in the slot, B alone reports no change, yet the view must still be fitted.
        pending_size_changed_ = pending_size_changed_ || size_changed;
        if (show_posted_) return;
        // One task serves all frames that come before it runs: A posts it, B and C only replace
        // the waiting frame, and the task shows C.
        show_posted_ = true;
    }
    // Called with the mutex released, because show_pending_frame locks the same one and it is not
    // recursive.
    run_while_whole([](widget_video_stream_qt& view) { view.show_pending_frame(); });
}

void widget_video_stream_qt::show_pending_frame() {
    cv::Mat frame;
    bool size_changed = false;
    {
        std::lock_guard lock(pending_mutex_);
        // Cleared under the same lock that takes the frame, so a later frame posts a new task.
        // After a hide and a show, an older task may still be queued; whichever task runs first
        // takes the frame and the other finds the slot empty.
        show_posted_ = false;
        // Dropped while hidden: a new size waits for the next frame.
        if (pending_frame_.empty()) return;
        // Moves the header out without copying pixels and leaves the slot empty, which marks the
        // frame as taken.
        frame = std::exchange(pending_frame_, cv::Mat());
        size_changed = std::exchange(pending_size_changed_, false);
    }
    // Drawn outside the lock, so the camera's thread can store its next frame meanwhile.
    show_frame(frame, size_changed);
}

void widget_video_stream_qt::on_camera_event(kvostd::camera::event_reason /*reason*/) {
    run_while_whole([](widget_video_stream_qt& view) {
        view.refresh_camera_controls();
        Q_EMIT view.cameras_changed();
    });
}

void widget_video_stream_qt::on_cameras_changed() {
    run_while_whole([](widget_video_stream_qt& view) { Q_EMIT view.cameras_changed(); });
}

void widget_video_stream_qt::on_exposure_changed(double value) {
    run_while_whole(
        [value](widget_video_stream_qt& view) { view.form_->widget_videostream_controls->set_exposure(value); });
}

void widget_video_stream_qt::on_gain_changed(double value) {
    run_while_whole(
        [value](widget_video_stream_qt& view) { view.form_->widget_videostream_controls->set_gain(value); });
}

void widget_video_stream_qt::on_laser_changed(bool on) {
    run_while_whole([on](widget_video_stream_qt& view) { view.form_->widget_videostream_controls->set_laser_on(on); });
}

void widget_video_stream_qt::on_lenses_changed() {
    run_while_whole([](widget_video_stream_qt& view) { view.refresh_lens_list(); });
}

void widget_video_stream_qt::show_frame(const cv::Mat& frame, bool size_changed) {
    if (size_changed) {
        const QRectF rect(0, 0, frame.cols, frame.rows);
        scene()->setSceneRect(rect);
        // Once a view has a rectangle of its own it no longer follows the scene's, so both are
        // set, and before the fit.
        setSceneRect(rect);
        fit_in_view();
    }
    // The overlays are worked out again for each frame shown, as their points may have moved.
    // Crosshair and rectangles exclude each other, while the marker depends on neither. In the
    // other branch the frame is still shown, only bare.
    if (is_camera_connected() && !camera_event_flag()) {
        if (microscope_view_active()) {
            remove_feature_rectangles();
            draw_crosshair();
        } else {
            rebuild_feature_rectangles();
            hide_crosshair();
        }
        if (correlation_point_visible())
            show_cantilever_marker();
        else
            remove_cantilever_marker();
    } else {
        remove_overlays();
    }
    set_image(frame);
}

void widget_video_stream_qt::draw_crosshair() {
    if (!has_image()) return;
    const auto position = crosshair_point();
    // A point with neither coordinate above zero counts as no point, and a crosshair already drawn
    // stays where it was. (0, 500) does pass and puts the vertical line on the left edge.
    if (!(position.x > 0 || position.y > 0)) return;
    const QLineF horizontal(0, position.y, frame_width_.load(), position.y);
    const QLineF vertical(position.x, 0, position.x, frame_height_.load());
    if (!horizontal_line_ && !vertical_line_) {
        horizontal_line_ = std::make_unique<QGraphicsLineItem>(horizontal);
        vertical_line_ = std::make_unique<QGraphicsLineItem>(vertical);
        // One pixel of the screen, not of the frame: a camera frame shown
        // whole is scaled down several times, and so would be the line.
        QPen pen = video_view_pen(Qt::blue, 1);
        pen.setCosmetic(true);
        horizontal_line_->setPen(pen);
        vertical_line_->setPen(pen);
    } else {
        horizontal_line_->setLine(horizontal);
        vertical_line_->setLine(vertical);
    }
    // Kept apart from the pointers: after hide_crosshair the lines still exist, outside the scene,
    // ready to be added again.
    if (!crosshair_shown_) {
        scene()->addItem(horizontal_line_.get());
        scene()->addItem(vertical_line_.get());
        crosshair_shown_ = true;
    }
}

void widget_video_stream_qt::hide_crosshair() {
    if (!crosshair_shown_) return;
    // removeItem gives the item back to the caller, so the lines live on in their unique_ptr
    // members.
    scene()->removeItem(horizontal_line_.get());
    scene()->removeItem(vertical_line_.get());
    crosshair_shown_ = false;
}

void widget_video_stream_qt::rebuild_feature_rectangles() {
    // Built afresh, since the number of features can differ from one frame to the next.
    remove_feature_rectangles();
    for (const auto& feature : lens_stage_correlation().detected_objects()) {
        auto* rectangle = new QGraphicsRectItem(feature.x, feature.y, feature.width, feature.height);
        rectangle->setPen(video_view_pen(Qt::red, 2));
        feature_rectangles_.push_back(rectangle);
        scene()->addItem(rectangle);
    }
}

void widget_video_stream_qt::remove_feature_rectangles() {
    for (QGraphicsRectItem* rectangle : feature_rectangles_) {
        scene()->removeItem(rectangle);
        delete rectangle;
    }
    // The pointers are dangling by now; left in place, the next call would delete them again.
    feature_rectangles_.clear();
}

void widget_video_stream_qt::show_cantilever_marker() {
    // The image is loaded once and kept while the marker is shown, as this runs for each frame.
    if (cantilever_marker_ == nullptr) {
        cantilever_marker_ =
            new QGraphicsPixmapItem(QPixmap(QStringLiteral(":my_ozu/rc/my_ozu/cantilever_crosshair_v3.png")));
        cantilever_marker_->setZValue(1);
        scene()->addItem(cantilever_marker_);
    }
    // Centred on the point.
    const auto point = lens_stage_correlation().properties().selected_image_position;
    const QPixmap marker = cantilever_marker_->pixmap();
    // Half the marker's size, rounded up: with a marker 41 wide and the point at x = 300, the left
    // edge lies at 300 - 21 = 279; with one 40 wide, at 280.
    cantilever_marker_->setPos(point.x - (marker.width() + 1) / 2, point.y - (marker.height() + 1) / 2);
    cantilever_marker_->setZValue(1);
}

void widget_video_stream_qt::remove_cantilever_marker() {
    if (cantilever_marker_ == nullptr) return;
    scene()->removeItem(cantilever_marker_);
    delete cantilever_marker_;
    cantilever_marker_ = nullptr;
}

void widget_video_stream_qt::remove_overlays() {
    remove_feature_rectangles();
    remove_cantilever_marker();
    hide_crosshair();
}

// Takes the size of the latest frame, so the notice fills the scene as it is. The text's baseline
// starts a third across and halfway down, at (864, 972) for 2592 by 1944.
QPixmap widget_video_stream_qt::notice_picture(const QColor& background, const QFont& font, const QString& text) const {
    const int width = frame_width_.load();
    const int height = frame_height_.load();
    QPixmap picture(width, height);
    picture.fill(background);
    QPainter painter(&picture);
    painter.setFont(font);
    painter.drawText(width / 3, height / 2, text);
    return picture;
}

void widget_video_stream_qt::update_connection_notice() {
    if (is_camera_connected()) {
        notice_->hide();
    } else {
        // Drawn again each time, because the frame size may have changed since the last notice.
        // Unlike the connecting notice, this one is an item of its own and leaves the picture
        // alone.
        notice_->setPixmap(notice_picture(QColor(189, 0, 0, 255), QFont(QStringLiteral("Arial"), 50),
                                          QCoreApplication::translate(video_view_context, "disconnected")));
        notice_->show();
    }
    Q_EMIT cameras_changed();
}

void widget_video_stream_qt::refresh_camera_controls() {
    fit_in_view();
    auto* controls = form_->widget_videostream_controls;
    controls->set_laser_visible(has_laser_support());
    controls->set_focus_visible(focus_supported());
    if (has_illumination()) {
        // Set before the group is shown, so it never appears with the previous camera's value.
        controls->set_illumination(static_cast<int>(illumination()));
        controls->set_illumination_visible(true);
    } else {
        controls->set_illumination_visible(false);
    }
    refresh_lens_list();
    update_connection_notice();
    // With no camera, no further frame may come to make show_frame clear them.
    if (!is_camera_connected()) remove_overlays();
}

void widget_video_stream_qt::refresh_lens_list() {
    auto* controls = form_->widget_videostream_controls;
    // The list goes in before the current name, so the box already holds the lens it is told to
    // select. Neither call reaches select_lens, as these setters block the box's signals.
    controls->set_lenses(lens_names());
    controls->set_current_lens(current_lens_name());
}

}  // namespace kelvora::my_ozu::view
