#include "kvoqt/ui/plot_view_qt.h"

#include <QCoreApplication>
#include <QEvent>
#include <QVBoxLayout>

#include "kvoqt/plot/plot_qt.h"
#include "kvoqt/plot/qcustomplot_include.h"
#include "kvoqt/ui/animated_fade_qt.h"
#include "kvoqt/ui/plot_view_tool_bar.h"

namespace kelvora::kvoqt::ui {

namespace {
// Distance of the tool bar from the drawing area's top right corner.
constexpr int inset = 4;
}  // namespace

plot_view_qt::plot_view_qt(QWidget* parent) : fade_trigger_widget_qt(parent) {
    tool_bar_ = new plot_view_tool_bar(nullptr, nullptr);
    // Kept within the view until a plot takes it.
    tool_bar_->setParent(this);
    fade_ = std::make_unique<animated_fade_qt>(tool_bar_, this);
    if (objectName().isEmpty()) setObjectName(QStringLiteral("plot_view_qt"));
    resize(50, 50);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    vertical_layout_ = new QVBoxLayout(this);
    vertical_layout_->setSpacing(0);
    vertical_layout_->setObjectName(QStringLiteral("verticalLayout"));
    vertical_layout_->setContentsMargins(0, 0, 0, 0);
    setWindowTitle(QCoreApplication::translate("plot_view_qt", "Form"));
    QMetaObject::connectSlotsByName(this);
}

plot_view_qt::~plot_view_qt() {
    fade_.reset();
    // The tool bar may be a child of the plot: it goes first, by itself.
    delete tool_bar_;
    plot_.reset();
}

void plot_view_qt::set_plot(std::unique_ptr<plot::plot_qt> plot) {
    // Out of the old plot before that plot is deleted with its children.
    tool_bar_->setParent(this);
    std::unique_ptr<plot::plot_qt> old = std::exchange(plot_, std::move(plot));
    old.reset();

    tool_bar_->set_plot(plot_.get());
    fade_->set_target(tool_bar_);
    if (plot_) {
        vertical_layout_->addWidget(plot_.get());
        // The drawing area moves only when QCustomPlot lays itself out, in a
        // queued replot after the view's own events; the view is not
        // repainted then (the plot covers it), so it follows the layout.
        connect(plot_->custom_plot(), &QCustomPlot::afterLayout, this, &plot_view_qt::place_tool_bar);
        tool_bar_->setParent(plot_.get());
        tool_bar_->show();
        place_tool_bar();
        plot_->replot();
    }
    place_tool_bar();
}

bool plot_view_qt::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::Paint:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
            place_tool_bar();
            break;
        default:
            break;
    }
    return fade_trigger_widget_qt::event(event);
}

void plot_view_qt::place_tool_bar() {
    if (!plot_) {
        tool_bar_->hide();
        return;
    }
    tool_bar_->show();
    const QSize size = tool_bar_->size();
    const QRect r = plot_->plot_area();
    tool_bar_->move(r.x() + r.width() - size.width() - inset, r.y() + inset);
}

}  // namespace kelvora::kvoqt::ui
