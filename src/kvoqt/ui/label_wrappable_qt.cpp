/*
 * Turns a QTextEdit into a label purely by settings made once in the constructor; no event
 * handling is changed.
 */
#include "kvoqt/ui/label_wrappable_qt.h"

#include <QPalette>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextOption>

namespace kelvora::kvoqt::ui {

label_wrappable_qt::label_wrappable_qt(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setFrameStyle(0);
    QPalette shade = palette();
    shade.setBrush(QPalette::All, QPalette::Base, Qt::transparent);
    setPalette(shade);
    setContentsMargins(0, 0, 0, 0);
    setLineWidth(0);
    // The document has a margin of its own, which would still inset the text with the widget's
    // margins at 0.
    document()->setDocumentMargin(0);
    document()->setIndentWidth(0);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // NoWrap overrides the wrapping at widget width set above.
    setWordWrapMode(QTextOption::NoWrap);
    horizontalScrollBar()->setStyleSheet(QStringLiteral("QScrollBar {height:0px;}"));
    verticalScrollBar()->setStyleSheet(QStringLiteral("QScrollBar {width:0px;}"));
}

}  // namespace kelvora::kvoqt::ui
