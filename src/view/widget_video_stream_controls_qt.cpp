/*
 * Builds a one-row bar of camera controls and links it to its user in two directions. The set
 * functions push device state into the widgets, and the bind functions attach callables that run
 * directly inside the widget's signal. The exposure, gain and illumination setters leave signals
 * on, so a value that moves the slider also reaches the bound callable, while the lens setters
 * block signals and stay silent. Groups are shown and hidden as whole container widgets, with the
 * laser group nested inside the illumination group. All functions share the widget pointers in
 * form, which the constructor fills before anything else can use them.
 */
#include "view/widget_video_stream_controls_qt.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSizePolicy>
#include <QSlider>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "kvoqt/ui/log_operation.h"

namespace {

constexpr const char* video_controls_logger = "widget_video_stream_controls_qt";
// Translations are looked up by this context, so changing the text would detach the bar from its
// existing translations.
constexpr const char* video_controls_context = "widget_video_stream_controls_qt";

// Qt lets a button go up without `released` when the pointer is let go
// outside it with no move in between; a focus motor would then never stop.
class video_controls_held_button final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    // Adds the missing signal in exactly one case: the left button goes up outside while the
    // button still counts as down. If a move outside came first, Qt has already released the
    // button and isDown is false, so the stop is not sent twice. The state is read before the base
    // class call because that call clears it, and the signal follows afterwards, when the button
    // is really up.
    void mouseReleaseEvent(QMouseEvent* event) override {
        const bool silent = event->button() == Qt::LeftButton && isDown() && !hitButton(event->pos());
        QPushButton::mouseReleaseEvent(event);
        if (silent) Q_EMIT released();
    }
};

QIcon video_controls_icon(const char* file) {
    return QIcon(QStringLiteral(":/my_ozu/rc/my_ozu/") + QString::fromLatin1(file));
}

// Equal minimum and maximum sizes fix the button at 28 by 28, which is also the height limit of
// the bar. The object name makes the button reachable from style sheets and findChild.
void video_controls_square_button(QPushButton* button, const char* name, const char* icon) {
    button->setObjectName(QString::fromLatin1(name));
    button->setMinimumSize(QSize(28, 28));
    button->setMaximumSize(QSize(28, 28));
    button->setIcon(video_controls_icon(icon));
    button->setIconSize(QSize(28, 28));
}

// The icon that names the slider next to it.
QPushButton* video_controls_label_button(QWidget* parent, const char* name, const char* icon) {
    auto* button = new QPushButton(parent);
    video_controls_square_button(button, name, icon);
    // Disabled and flat, the button takes no clicks and shows no frame; it serves purely as a
    // picture.
    button->setEnabled(false);
    button->setFlat(true);
    button->setCheckable(false);
    return button;
}

QPushButton* video_controls_focus_button(QWidget* parent, const char* name, const char* icon) {
    // Focus runs from pressed to released, so these buttons need the class that also reports a
    // release outside. A plain QPushButton here could leave the focus moving.
    auto* button = new video_controls_held_button(parent);
    video_controls_square_button(button, name, icon);
    QSizePolicy policy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    policy.setVerticalStretch(28);
    button->setSizePolicy(policy);
    return button;
}

QSlider* video_controls_slider(QWidget* parent, const char* name, int minimum, int maximum, int value) {
    auto* slider = new QSlider(parent);
    slider->setObjectName(QString::fromLatin1(name));
    // 16777215 is Qt's largest widget size, meaning no limit on the height; only the width is held
    // to 100.
    slider->setMaximumSize(QSize(100, 16777215));
    // The range has to be set before the value, because setValue limits its argument to the
    // current range. A new slider starts at 0, so setting -5 first would end up as 0.
    slider->setMinimum(minimum);
    slider->setMaximum(maximum);
    slider->setPageStep(1);
    slider->setValue(value);
    slider->setOrientation(Qt::Horizontal);
    return slider;
}

QSpacerItem* video_controls_gap() {
    // The width is fixed at 16 pixels. The layout that receives the spacer takes ownership of it.
    return new QSpacerItem(16, 20, QSizePolicy::Fixed, QSizePolicy::Minimum);
}

QHBoxLayout* video_controls_row(QWidget* owner, const char* name) {
    // Passing the owner installs the layout on that widget, which can hold only one, so call this
    // once per widget. Margins and spacing are zeroed because the style's defaults would not fit
    // into a 28-pixel bar.
    auto* layout = new QHBoxLayout(owner);
    layout->setSpacing(0);
    layout->setObjectName(QString::fromLatin1(name));
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

// A camera may report anything; the slider takes what lies in its range.
void video_controls_set_slider(QSlider* slider, double value) {
    // NaN passes through std::clamp unchanged, and converting it to int is undefined, so the
    // slider keeps its value instead.
    if (std::isnan(value)) return;
    // Limiting happens while the value is still a double, since converting a double beyond the
    // range of int is undefined too. On the exposure slider -20.0 becomes -13, and infinity on the
    // gain slider becomes 63. What lies in range is cut toward zero, so -5.7 becomes -5.
    const double limited =
        std::clamp(value, static_cast<double>(slider->minimum()), static_cast<double>(slider->maximum()));
    slider->setValue(static_cast<int>(limited));
}

}  // namespace

// Plain pointers to the parts of the bar. The widgets belong to their Qt parents and go with the
// bar; this struct deletes none of them. The pointers are null until setup has run.
struct widget_video_stream_controls_qt::form {
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* widget_camera_controls_ = nullptr;
    QHBoxLayout* layout_camera_controls_ = nullptr;
    QPushButton* qpush_button_focus_in_ = nullptr;
    QPushButton* qpush_button_focus_out_ = nullptr;
    QPushButton* qpush_button_exposure_ = nullptr;
    QSlider* qslider_exposure_ = nullptr;
    QPushButton* qpush_button_gain_ = nullptr;
    QSlider* qslider_gain_ = nullptr;
    QWidget* widget_illumination_controls = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* qpush_button_illumination_ = nullptr;
    QSlider* illimination_slider = nullptr;
    QWidget* widget_laser_controls_ = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QPushButton* qpush_button_laser_on_ = nullptr;
    QPushButton* qpush_button_laser_off_ = nullptr;
    QWidget* widget_lens_config_ = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QPushButton* qpush_button_lense_config_ = nullptr;
    QComboBox* qcombo_box_lense_config_ = nullptr;

    // Creates the whole widget tree, from left to right as it appears in the row. Meant to run
    // once per bar, since a second run would try to install a second layout.
    void setup(QWidget* bar) {
        if (bar->objectName().isEmpty()) bar->setObjectName(QStringLiteral("widget_video_stream_controls_qt"));
        bar->resize(784, 28);
        bar->setMaximumSize(QSize(16777215, 28));
        bar->setAutoFillBackground(false);
        bar->setStyleSheet(QStringLiteral("*{opacity: 0.5;}"));
        verticalLayout_2 = new QVBoxLayout(bar);
        verticalLayout_2->setSpacing(0);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        verticalLayout_2->setContentsMargins(0, 0, 0, 0);

        widget_camera_controls_ = new QWidget(bar);
        widget_camera_controls_->setObjectName(QStringLiteral("widget_camera_controls_"));
        layout_camera_controls_ = video_controls_row(widget_camera_controls_, "layout_camera_controls_");
        QWidget* row = widget_camera_controls_;

        qpush_button_focus_in_ =
            video_controls_focus_button(row, "qpush_button_focus_in_", "camera_zoom_in_28_orange.png");
        layout_camera_controls_->addWidget(qpush_button_focus_in_);
        qpush_button_focus_out_ =
            video_controls_focus_button(row, "qpush_button_focus_out_", "camera_zoom_out_28_orange.png");
        layout_camera_controls_->addWidget(qpush_button_focus_out_);
        layout_camera_controls_->addItem(video_controls_gap());

        qpush_button_exposure_ =
            video_controls_label_button(row, "qpush_button_exposure_", "camera_exposure_28_orange.png");
        layout_camera_controls_->addWidget(qpush_button_exposure_);
        // The starting values are set before a callable can be bound, so neither -5 here nor 14
        // for the gain is reported to anyone.
        qslider_exposure_ = video_controls_slider(row, "qslider_exposure_", -13, -2, -5);
        layout_camera_controls_->addWidget(qslider_exposure_);
        layout_camera_controls_->addItem(video_controls_gap());

        qpush_button_gain_ = video_controls_label_button(row, "qpush_button_gain_", "camera_gain_28_orange.png");
        layout_camera_controls_->addWidget(qpush_button_gain_);
        qslider_gain_ = video_controls_slider(row, "qslider_gain_", 0, 63, 14);
        layout_camera_controls_->addWidget(qslider_gain_);

        widget_illumination_controls = new QWidget(row);
        widget_illumination_controls->setObjectName(QStringLiteral("widget_illumination_controls"));
        horizontalLayout = video_controls_row(widget_illumination_controls, "horizontalLayout");
        // The gaps around the illumination controls lie inside their container, so they disappear
        // with it when the group is hidden and leave no hole in the row.
        horizontalLayout->addItem(video_controls_gap());
        qpush_button_illumination_ = video_controls_label_button(
            widget_illumination_controls, "qpush_button_illumination_", "camera_illumination_28_roange.png");
        horizontalLayout->addWidget(qpush_button_illumination_);
        illimination_slider = new QSlider(widget_illumination_controls);
        illimination_slider->setObjectName(QStringLiteral("illimination_slider"));
        illimination_slider->setSizePolicy(QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed));
        illimination_slider->setMinimumSize(QSize(100, 0));
        illimination_slider->setMaximumSize(QSize(100, 100));
        illimination_slider->setStyleSheet(QStringLiteral("margin:0; padding:0;"));
        illimination_slider->setOrientation(Qt::Horizontal);
        horizontalLayout->addWidget(illimination_slider);
        horizontalLayout->addItem(video_controls_gap());

        // The parent is the illumination container, not the row: hiding the illumination group
        // hides the laser buttons as well, even if set_laser_visible(true) was called.
        widget_laser_controls_ = new QWidget(widget_illumination_controls);
        widget_laser_controls_->setObjectName(QStringLiteral("widget_laser_controls_"));
        horizontalLayout_2 = video_controls_row(widget_laser_controls_, "horizontalLayout_2");
        qpush_button_laser_on_ = new QPushButton(widget_laser_controls_);
        video_controls_square_button(qpush_button_laser_on_, "qpush_button_laser_on_", "laser_on_28_orange.png");
        horizontalLayout_2->addWidget(qpush_button_laser_on_);
        qpush_button_laser_off_ = new QPushButton(widget_laser_controls_);
        video_controls_square_button(qpush_button_laser_off_, "qpush_button_laser_off_", "laser_off_28_orange.png");
        horizontalLayout_2->addWidget(qpush_button_laser_off_);
        horizontalLayout->addWidget(widget_laser_controls_);
        layout_camera_controls_->addWidget(widget_illumination_controls);

        widget_lens_config_ = new QWidget(row);
        widget_lens_config_->setObjectName(QStringLiteral("widget_lens_config_"));
        horizontalLayout_3 = video_controls_row(widget_lens_config_, "horizontalLayout_3");
        // Replaces the zero margins with 16 pixels on the left. As part of the container, this
        // distance vanishes together with the lens group, which a separate gap in the row would
        // not.
        horizontalLayout_3->setContentsMargins(16, 0, 0, 0);
        qpush_button_lense_config_ =
            video_controls_label_button(widget_lens_config_, "qpush_button_lense_config_", "lens_config_28_orange.png");
        horizontalLayout_3->addWidget(qpush_button_lense_config_);
        qcombo_box_lense_config_ = new QComboBox(widget_lens_config_);
        qcombo_box_lense_config_->addItem(QString());
        qcombo_box_lense_config_->setObjectName(QStringLiteral("qcombo_box_lense_config_"));
        qcombo_box_lense_config_->setMinimumSize(QSize(100, 0));
        horizontalLayout_3->addWidget(qcombo_box_lense_config_);
        layout_camera_controls_->addWidget(widget_lens_config_);

        // Takes up the spare width, which keeps the controls together at the left.
        layout_camera_controls_->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        verticalLayout_2->addWidget(widget_camera_controls_);

        bar->setWindowTitle(QCoreApplication::translate(video_controls_context, "Form"));
        for (QPushButton* button :
             {qpush_button_focus_in_, qpush_button_focus_out_, qpush_button_exposure_, qpush_button_gain_,
              qpush_button_illumination_, qpush_button_laser_on_, qpush_button_laser_off_, qpush_button_lense_config_})
            button->setText(QString());
        // Needs the empty entry that was added when the box was created. The text is a placeholder
        // that set_lenses clears away.
        qcombo_box_lense_config_->setItemText(0, QCoreApplication::translate(video_controls_context, "Hello World"));
        // Looks up child objects by name, so it has to come after all of them have been created
        // and named.
        QMetaObject::connectSlotsByName(bar);
    }
};

widget_video_stream_controls_qt::widget_video_stream_controls_qt(QWidget* parent)
    : QWidget(parent), form_(std::make_unique<form>()) {
    form_->setup(this);
    // For style-sheet selectors.
    setProperty("widget_video_stream_controls", true);
}

widget_video_stream_controls_qt::~widget_video_stream_controls_qt() = default;

// Changing the background setting requests another repaint, but only when the setting really
// changes. From the second paint on the call has no effect, so painting does not trigger itself
// endlessly.
void widget_video_stream_controls_qt::paintEvent(QPaintEvent* event) {
    // Off at construction, so the bar stays see-through until it first paints.
    setAutoFillBackground(true);
    QWidget::paintEvent(event);
}

// A value that moves the slider emits valueChanged, and a callable from bind_exposure then
// receives the whole number the slider took. A value that leaves the slider where it is emits
// nothing.
void widget_video_stream_controls_qt::set_exposure(double value) {
    kelvora::kvoqt::ui::log_operation(video_controls_logger, "set_exposure");
    video_controls_set_slider(form_->qslider_exposure_, value);
}

void widget_video_stream_controls_qt::set_gain(double value) {
    kelvora::kvoqt::ui::log_operation(video_controls_logger, "set_gain");
    video_controls_set_slider(form_->qslider_gain_, value);
}

void widget_video_stream_controls_qt::set_illumination(int value) {
    kelvora::kvoqt::ui::log_operation(video_controls_logger, "set_illumination");
    // The argument is already an int and setValue limits it to the slider's range, so the helper
    // for doubles is not needed.
    form_->illimination_slider->setValue(value);
}

void widget_video_stream_controls_qt::set_focus_visible(bool visible) {
    kelvora::kvoqt::ui::log_operation(video_controls_logger, "set_focus_visible");
    form_->qpush_button_focus_in_->setVisible(visible);
    form_->qpush_button_focus_out_->setVisible(visible);
}

void widget_video_stream_controls_qt::set_illumination_visible(bool visible) {
    kelvora::kvoqt::ui::log_operation(video_controls_logger, "set_illumination_visible");
    form_->widget_illumination_controls->setVisible(visible);
}

void widget_video_stream_controls_qt::set_laser_visible(bool visible) {
    kelvora::kvoqt::ui::log_operation(video_controls_logger, "set_laser_visible");
    form_->widget_laser_controls_->setVisible(visible);
}

// Shows one of the two buttons: the visible one stands for the laser's present state, not for what
// a click will bring about. Nothing is clicked here, so the bound callables do not run.
void widget_video_stream_controls_qt::set_laser_on(bool on) {
    kelvora::kvoqt::ui::log_operation(video_controls_logger, "set_laser_on");
    form_->qpush_button_laser_on_->setVisible(on);
    form_->qpush_button_laser_off_->setVisible(!on);
}

void widget_video_stream_controls_qt::set_lenses(const std::vector<std::string>& names) {
    kelvora::kvoqt::ui::log_operation(video_controls_logger, "set_lenses");
    {
        // Clearing the box and adding the first entry both change the current text. Without the
        // blocker the callable from bind_lens would be told of lens changes that the operator
        // never made. The block ends with the scope, before the visibility is updated.
        const QSignalBlocker quiet(form_->qcombo_box_lense_config_);
        form_->qcombo_box_lense_config_->clear();
        for (const auto& name : names) form_->qcombo_box_lense_config_->addItem(QString::fromStdString(name));
    }
    show_lens_group_for_choice();
}

void widget_video_stream_controls_qt::set_current_lens(const std::string& name) {
    kelvora::kvoqt::ui::log_operation(video_controls_logger, "set_current_lens");
    {
        // Blocked for the same reason: the name comes from the program and must not return as an
        // operator's choice. The box is not editable, so a name that is not in the list leaves the
        // current choice as it is.
        const QSignalBlocker quiet(form_->qcombo_box_lense_config_);
        form_->qcombo_box_lense_config_->setCurrentText(QString::fromStdString(name));
    }
    show_lens_group_for_choice();
}

void widget_video_stream_controls_qt::show_lens_group_for_choice() {
    // A choice needs at least two lenses; with none or one the group is hidden.
    form_->widget_lens_config_->setVisible(form_->qcombo_box_lense_config_->count() > 1);
}

// The callable runs synchronously inside the signal, so a slow one holds up the slider. Sliders
// track by default, so it is called repeatedly during a drag and not just at the end. Binding
// again adds a second callable and does not replace the first; this holds for the other bind
// functions too.
void widget_video_stream_controls_qt::bind_exposure(std::function<void(int)> callable) {
    connect(form_->qslider_exposure_, &QSlider::valueChanged, this, std::move(callable), Qt::DirectConnection);
}

void widget_video_stream_controls_qt::bind_gain(std::function<void(int)> callable) {
    connect(form_->qslider_gain_, &QSlider::valueChanged, this, std::move(callable), Qt::DirectConnection);
}

void widget_video_stream_controls_qt::bind_illumination(std::function<void(int)> callable) {
    connect(form_->illimination_slider, &QSlider::valueChanged, this, std::move(callable), Qt::DirectConnection);
}

// Bound to pressed and not to clicked, because the movement has to start while the button goes
// down. It is ended by the callable given to bind_focus_stop, so bind both.
void widget_video_stream_controls_qt::bind_focus_in(std::function<void()> callable) {
    connect(form_->qpush_button_focus_in_, &QPushButton::pressed, this, std::move(callable), Qt::DirectConnection);
}

void widget_video_stream_controls_qt::bind_focus_out(std::function<void()> callable) {
    connect(form_->qpush_button_focus_out_, &QPushButton::pressed, this, std::move(callable), Qt::DirectConnection);
}

void widget_video_stream_controls_qt::bind_focus_stop(std::function<void()> callable) {
    // One stop serves both directions. The callable is copied into the first connection and moved
    // into the second; in the opposite order the first connection would receive an emptied
    // function. Each connection owns its own copy, so state held by value inside the callable is
    // not shared between them.
    connect(form_->qpush_button_focus_in_, &QPushButton::released, this, callable, Qt::DirectConnection);
    connect(form_->qpush_button_focus_out_, &QPushButton::released, this, std::move(callable), Qt::DirectConnection);
}

// The on button is visible while the laser is on, so clicking it leads to the off state, and the
// callable is the one that should switch the laser off. The buttons are swapped before the
// callable runs and without waiting for its outcome; a call to set_laser_on from inside the
// callable therefore has the last word.
void widget_video_stream_controls_qt::bind_laser_on_clicked(std::function<void()> callable) {
    connect(
        form_->qpush_button_laser_on_, &QPushButton::clicked, this,
        [this, callable = std::move(callable)] {
            form_->qpush_button_laser_off_->show();
            form_->qpush_button_laser_on_->hide();
            callable();
        },
        Qt::DirectConnection);
}

// The mirror image: the off button is visible while the laser is off, and a click on it swaps to
// the on button before the callable runs.
void widget_video_stream_controls_qt::bind_laser_off_clicked(std::function<void()> callable) {
    connect(
        form_->qpush_button_laser_off_, &QPushButton::clicked, this,
        [this, callable = std::move(callable)] {
            form_->qpush_button_laser_on_->show();
            form_->qpush_button_laser_off_->hide();
            callable();
        },
        Qt::DirectConnection);
}

void widget_video_stream_controls_qt::bind_lens(std::function<void(const std::string&)> callable) {
    // Called when the operator picks another lens; set_lenses and set_current_lens block this
    // signal. The text is passed on as UTF-8, the encoding in which set_lenses read the names, so
    // the callable gets back the same name that was put in.
    connect(
        form_->qcombo_box_lense_config_, &QComboBox::currentTextChanged, this,
        [callable = std::move(callable)](const QString& text) { callable(text.toStdString()); }, Qt::DirectConnection);
}
