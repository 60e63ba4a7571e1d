#pragma once

// Titles of a plot that elide ("…") when their plot is too small for them,
// and show the whole text as a tool tip: a plot's title element and the
// titles of its axes. The texts themselves stay whole (QCPTextElement::text,
// QCPAxis::label); only what is drawn is shortened. Tick labels are numbers
// and never elide.

#include <QPoint>
#include <QString>

#include "kvoqt/plot/qcustomplot_include.h"

namespace kelvora::kvoqt::plot::details {

// A title element that needs no more width than its margins and draws its
// text elided to the room it gets.
class elided_title_element : public QCPTextElement {
    Q_OBJECT

public:
    elided_title_element(QCustomPlot* parent_plot, const QString& text, const QFont& font);

    // Whether the last drawing shortened the text.
    bool elided() const { return elided_; }

protected:
    void draw(QCPPainter* painter) override;
    QSize minimumOuterSizeHint() const override;

private:
    bool elided_ = false;
};

// An axis painter that draws the axis title elided to the widest text that,
// centred on the axis as QCustomPlot centres it, stays within the plot.
class elided_axis_painter : public QCPAxisPainterPrivate {
public:
    explicit elided_axis_painter(QCustomPlot* parent_plot);
    ~elided_axis_painter() override;

    bool label_elided() const { return label_elided_; }

    void draw(QCPPainter* painter) override;

private:
    bool label_elided_ = false;
};

// Gives `axis` an eliding painter that keeps every setting of its painter
// so far. An axis whose painter elides already is left alone.
void elide_axis_label(QCPAxis& axis);

// The painter of `axis`.
const QCPAxisPainterPrivate* axis_painter(const QCPAxis& axis);

// The whole text of the elided title drawn at `position` (in the plot's
// coordinates), or an empty text.
QString elided_text_at(const QCustomPlot& plot, const QPoint& position);

}  // namespace kelvora::kvoqt::plot::details
