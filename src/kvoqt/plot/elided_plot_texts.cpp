/*
 * Shortens plot and axis titles while drawing and finds the full text for a position afterwards.
 * The title element and the axis painter each compare the drawn text with the whole one and
 * remember whether they differ. elide_axis_label() puts the painter into an axis, and
 * elided_text_at() reads the remembered flags, so its answer reflects the last drawing.
 */
#include "kvoqt/plot/elided_plot_texts.h"

#include <QFontMetrics>

#include <algorithm>

namespace kelvora::kvoqt::plot::details {

namespace {

// QCPAxis keeps its painter to itself; a pointer to the member reaches it
// on any axis.
struct elided_axis_access : QCPAxis {
    // Protected access requires naming the member through the derived class, but the resulting
    // pointer has the type of a QCPAxis member. That is why it works on axes that aren't an
    // elided_axis_access.
    static QCPAxisPainterPrivate* QCPAxis::*painter() { return &elided_axis_access::mAxisPainter; }
};

}  // namespace

elided_title_element::elided_title_element(QCustomPlot* parent_plot, const QString& text, const QFont& font)
    : QCPTextElement(parent_plot, text, font) {}

void elided_title_element::draw(QCPPainter* painter) {
    const QFont font = mainFont();
    painter->setFont(font);
    painter->setPen(QPen(mainTextColor()));
    const QString shown = QFontMetrics(font).elidedText(mText, Qt::ElideRight, mRect.width());
    elided_ = shown != mText;
    // The bounding rectangle is filled from the text as drawn, so it fits the shortened title, not
    // the whole one.
    painter->drawText(mRect, int(mTextFlags), shown, &mTextBoundingRect);
}

QSize elided_title_element::minimumOuterSizeHint() const {
    QSize size = QCPTextElement::minimumOuterSizeHint();
    // The base hint includes the width of the whole text, which would stop the layout from making
    // the title narrower. The height is kept from the base.
    size.setWidth(mMargins.left() + mMargins.right());
    return size;
}

elided_axis_painter::elided_axis_painter(QCustomPlot* parent_plot) : QCPAxisPainterPrivate(parent_plot) {}

elided_axis_painter::~elided_axis_painter() = default;

void elided_axis_painter::draw(QCPPainter* painter) {
    const QString whole = label;
    const bool vertical = type == QCPAxis::atLeft || type == QCPAxis::atRight;
    // QCustomPlot centres the title on the axis rectangle.
    const int centre = vertical ? axisRect.center().y() : axisRect.center().x();
    const int low = vertical ? viewportRect.top() : viewportRect.left();
    const int high = vertical ? viewportRect.bottom() : viewportRect.right();
    // A centred title grows equally to both sides, so the nearer edge sets the limit. With edges 0
    // and 400 and the centre at 250, the smaller distance is 150 and the room 300. A centre
    // outside the viewport gives 0, not a negative width.
    const int room = 2 * std::max(0, std::min(centre - low, high - centre));
    // The base class draws whatever `label` holds, so the short text is put there for the one call
    // and the whole text restored after it.
    label = QFontMetrics(labelFont).elidedText(whole, Qt::ElideRight, room);
    label_elided_ = label != whole;
    QCPAxisPainterPrivate::draw(painter);
    label = whole;
}

void elide_axis_label(QCPAxis& axis) {
    // A reference to the axis's own pointer, so the assignment at the end changes the axis itself.
    QCPAxisPainterPrivate*& painter = axis.*elided_axis_access::painter();
    if (dynamic_cast<elided_axis_painter*>(painter) != nullptr) return;
    auto* eliding = new elided_axis_painter(axis.parentPlot());
    // The settings that QCPAxis keeps only in its painter.
    eliding->lowerEnding = painter->lowerEnding;
    eliding->upperEnding = painter->upperEnding;
    eliding->labelPadding = painter->labelPadding;
    eliding->tickLabelPadding = painter->tickLabelPadding;
    eliding->tickLabelRotation = painter->tickLabelRotation;
    eliding->tickLabelSide = painter->tickLabelSide;
    eliding->numberMultiplyCross = painter->numberMultiplyCross;
    eliding->tickLengthIn = painter->tickLengthIn;
    eliding->tickLengthOut = painter->tickLengthOut;
    eliding->subTickLengthIn = painter->subTickLengthIn;
    eliding->subTickLengthOut = painter->subTickLengthOut;
    eliding->offset = painter->offset;
    // The copying has to be finished before this. The axis owns its painter and deletes it in its
    // destructor, so the old one is freed here and the new one is handed over.
    delete painter;
    painter = eliding;
}

const QCPAxisPainterPrivate* axis_painter(const QCPAxis& axis) { return axis.*elided_axis_access::painter(); }

// Searches nested layouts too and returns the first match. Hidden titles and those drawn in full
// are passed over.
QString elided_text_at(const QCustomPlot& plot, const QPoint& position) {
    for (QCPLayoutElement* element : plot.plotLayout()->elements(true)) {
        if (const auto* title = qobject_cast<elided_title_element*>(element)) {
            if (title->visible() && title->elided() && title->outerRect().contains(position)) return title->text();
        }
        QList<QCPAxis*> axes;
        if (auto* rect = qobject_cast<QCPAxisRect*>(element)) axes = rect->axes();
        // A colour scale is a layout element but not an axis rectangle, so its axis has to be
        // fetched separately.
        if (auto* scale = qobject_cast<QCPColorScale*>(element)) axes = {scale->axis()};
        for (const QCPAxis* axis : axes) {
            // The cast gives null for an axis that never went through elide_axis_label(), and such
            // an axis is skipped.
            const auto* painter = dynamic_cast<const elided_axis_painter*>(axis_painter(*axis));
            if (axis->visible() && painter != nullptr && painter->label_elided() &&
                painter->labelSelectionBox().contains(position))
                return axis->label();
        }
    }
    return {};
}

}  // namespace kelvora::kvoqt::plot::details
