/*
 * Carries what the plot kinds share: styling, picture export, clipboard copies, sliding panels and
 * focus. Shared steps run here and virtual hooks add what differs between plots. Pictures are
 * drawn from the same QCustomPlot that is on screen, so each export or copy switches the style,
 * draws, then switches back. The export panel calls back into this object, while parameter panels
 * are handed to the params bar, which may replace them at any time.
 */
#include "kvoqt/plot/plot_qt.h"

#include <QBuffer>
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QToolTip>

#include <stdexcept>
#include <string_view>

#include "kvoqt/plot/elided_plot_texts.h"
#include "kvoqt/plot/qcustomplot_include.h"
#include "kvoqt/ui/animatable_params_bar_qt.h"
#include "kvoqt/ui/palette.h"
#include "kvoqt/ui/plot_export.h"
#include "kvoqt/ui/widget_params_bar_qt.h"
#include "kvostd/app_framework/app_messages.h"
#include "kvostd/spectroscopy/calculator_to_scalar_minimum.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "kvostd/util/replace_file.h"
#include "kvostd/util/utf8.h"

namespace kelvora::kvoqt::plot {

namespace {
constexpr const char* plot_logger = "plot_qt";
// Copies and exported pictures carry three times the screen's pixels.
constexpr double picture_scale = 3.0;
}  // namespace

plot_qt::plot_qt(ui::widget_params_bar_qt* params_bar, QWidget* parent)
    : QWidget(parent),
      custom_plot_(new QCustomPlot),
      params_bar_(params_bar),
      calculator_(kvostd::spectroscopy::calculator_to_scalar_minimum::class_name()) {
    // Without it no HoverEnter arrives, and the plot would never take the
    // focus from the pointer.
    setAttribute(Qt::WA_Hover);
    // Axis titles elide where the plot is too small for them; the plot's
    // tool tip shows them whole.
    for (QCPAxis* axis : custom_plot_->axisRect()->axes()) details::elide_axis_label(*axis);
    // Tool tip events go to the child widget under the pointer, so they must be caught here before
    // QCustomPlot handles them.
    custom_plot_->installEventFilter(this);
}

plot_qt::~plot_qt() {
    // Emptied while both widgets still exist. Deleting a widget also takes it out of its Qt
    // parent, so the QWidget destructor does not delete it again; an export panel that was never
    // made is null, which delete accepts.
    connections_.clear();
    delete export_panel_;
    delete custom_plot_;
}

// Covers the bottom and left axes only and does not replot. Pictures need no replot, because
// toPixmap draws the plot afresh with the pens set at that moment.
void plot_qt::apply_look(const QColor& axis_colour, const QBrush& background) {
    for (QCPAxis* axis : {custom_plot_->xAxis, custom_plot_->yAxis}) {
        axis->setBasePen(QPen(axis_colour));
        axis->setTickPen(QPen(axis_colour));
        axis->setSubTickPen(QPen(axis_colour));
        axis->setLabelColor(axis_colour);
        axis->setTickLabelColor(axis_colour);
    }
    custom_plot_->setBackground(background);
}

void plot_qt::set_screen_style() {
    apply_look(ui::color_foreground, QBrush(ui::color_plot_background));
    // The hook runs after the common look, so a plot kind can override any of these colours; the
    // other two styles keep the same order.
    apply_screen_style();
}

void plot_qt::set_clipboard_style() {
    apply_look(ui::color_foreground, QBrush(ui::color_plot_background));
    apply_clipboard_style();
}

void plot_qt::set_export_style() {
    // No brush: the picture's background stays transparent.
    apply_look(ui::color_black, QBrush(Qt::NoBrush));
    apply_export_style();
}

void plot_qt::highlight_background() {
    custom_plot_->setBackground(QBrush(ui::color_background));
    replot();
}

void plot_qt::restore_background() {
    custom_plot_->setBackground(QBrush(ui::color_plot_background));
    replot();
}

// CSV output needs no styling and goes straight to the plot kind. A PNG that cannot be written is
// logged and sent as an application message instead of thrown, after the screen style is back.
void plot_qt::export_plot(export_type type, const std::filesystem::path& path) {
    switch (type) {
        case csv:
            export_csv_impl(path);
            return;
        case png: {
            set_export_style();
            const std::string name = kvostd::util::path_to_utf8(path);
            const bool written = write_png(path);
            set_screen_style();
            if (!written) {
                const std::string text = "export_plot() could not write " + name;
                kvostd::util::log(kvostd::util::log_level::error, plot_logger, text);
                kvostd::app_framework::send_message(kvostd::app_framework::app_messages::instance(),
                                                    kvostd::app_framework::message_base<0>{text, {}});
            }
            return;
        }
    }
    // Both enumerators return above, so only a value cast from outside the enum gets here.
    KVO_THROW(std::runtime_error("Invalid export_type"));
}

// The picture QCustomPlot's savePng would write (96 dots per inch, best
// quality), encoded in memory so that it replaces the file whole or not at
// all.
bool plot_qt::write_png(const std::filesystem::path& path) const {
    // Width and height 0 mean the widget's current size: a plot of 400 by 300 gives a picture of
    // 1200 by 900 pixels.
    QImage picture = custom_plot_->toPixmap(0, 0, picture_scale).toImage();
    if (picture.isNull()) return false;
    // Qt takes the resolution in dots per metre: 96 / 0.0254 is 3779.5, cut to 3779.
    const int dots_per_meter = static_cast<int>(96 / 0.0254);
    picture.setDotsPerMeterX(dots_per_meter);
    picture.setDotsPerMeterY(dots_per_meter);
    QByteArray encoded;
    QBuffer buffer(&encoded);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG", 100)) return false;
    // replace_file's result converts to true on failure, hence the negation. The view refers to
    // the bytes in encoded, which must live until the call returns.
    return !kvostd::util::replace_file(path,
                                       std::string_view(encoded.constData(), static_cast<std::size_t>(encoded.size())));
}

void plot_qt::show_export() {
    // Made on first use and then kept; its size at creation sets how far it slides.
    if (export_panel_ == nullptr) {
        export_panel_ = new ui::plot_export(this);
        export_panel_->set_slide_width(export_panel_->width());
        export_panel_->set_slide_height(export_panel_->height());
    }
    export_panel_->setParent(this);
    register_exporters();
    export_panel_->slide_in();
}

void plot_qt::hide_export() {
    if (export_panel_ != nullptr) export_panel_->slide_out();
}

bool plot_qt::export_shown() const {
    return export_panel_ != nullptr && export_panel_->slid_in();
}

// Runs each time the panel is shown, so the old entries are cleared first or every format would be
// listed again. The lambdas capture this, which holds because the destructor deletes the panel.
void plot_qt::register_exporters() {
    export_panel_->clear_exporters();
    export_panel_->add_exporter({"csv", ".csv", [this](const std::filesystem::path& path) { export_csv_impl(path); }});
    export_panel_->add_exporter({"png", ".png", [this](const std::filesystem::path& path) { export_plot(png, path); }});
}

void plot_qt::toggle_parameter_panel(const std::function<ui::animatable_params_bar_qt*()>& make_panel) {
    // A panel counts as ours only while the params bar shows it; once another
    // plot's panel replaced it, the bar has deleted it.
    if (last_panel_ == nullptr || params_bar_->content() != last_panel_.data()) {
        last_panel_ = make_panel();
        params_bar_->show_parameters(last_panel_);
    }
    last_panel_->toggle();
}

bool plot_qt::event(QEvent* event) {
    if (event->type() == QEvent::HoverEnter) {
        // Key presses reach only the focused widget, so hovering is what makes the copy shortcut
        // work without a click.
        setFocus(Qt::OtherFocusReason);
        return true;
    }
    return QWidget::event(event);
}

bool plot_qt::eventFilter(QObject* watched, QEvent* event) {
    if (watched == custom_plot_ && event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        // The event was sent to custom_plot_, so pos() is already in its coordinates. An empty
        // text means no shortened title lies there, and a tip still open from another spot is
        // closed.
        const QString whole = details::elided_text_at(*custom_plot_, help->pos());
        if (whole.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), whole, custom_plot_);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void plot_qt::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) copy_to_clipboard();
    // The base class ignores the key, so it travels on to the parent widget even after a copy.
    QWidget::keyPressEvent(event);
}

void plot_qt::copy_to_clipboard() {
    set_clipboard_style();
    const QPixmap picture = custom_plot_->toPixmap(0, 0, picture_scale);
    QGuiApplication::clipboard()->setPixmap(picture, QClipboard::Clipboard);
    set_screen_style();
}

}  // namespace kelvora::kvoqt::plot
