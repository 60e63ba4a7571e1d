#pragma once

// The texts of a window that the operator cannot read whole: a label,
// button, check box, group title, line edit, combo box or table cell whose
// text is wider or taller than the room its widget gives it, or that reaches
// past an ancestor that clips it (scroll areas excepted: their content is
// reached by scrolling). A label that elides its text ("…") and carries the
// whole text as its tool tip counts as whole.
//
// Only what the window shows is looked at: hidden widgets, widgets scrolled
// out of their scroll area and rows of a table outside its viewport are
// left out.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTableView>
#include <QToolButton>
#include <QWidget>

#include <string>
#include <vector>

namespace ozu_test {

struct cut_text {
    std::string widget;  // class and object name, with the path of named ancestors
    std::string text;
    std::string why;     // "needs 120 x 18 in 100 x 18", "past the edge of ..."
};

// On one line: a failure summary that keeps only a report's first lines
// still names what was cut.
inline std::string describe_cut_texts(const std::vector<cut_text>& cuts) {
    std::string text;
    for (const cut_text& cut : cuts)
        text += (text.empty() ? " " : "; ") + cut.widget + " \"" + cut.text + "\": " + cut.why;
    return text;
}

namespace cut_texts_detail {

// Lets a text reach a pixel further than its room: rounding of fractional
// font metrics.
constexpr int slack = 1;

inline std::string widget_path(const QWidget* widget) {
    std::string path = widget->metaObject()->className();
    if (!widget->objectName().isEmpty()) path += " " + widget->objectName().toStdString();
    std::string ancestors;
    for (const QWidget* parent = widget->parentWidget(); parent != nullptr && !parent->isWindow();
         parent = parent->parentWidget())
        if (!parent->objectName().isEmpty() && !parent->objectName().startsWith(QLatin1String("qt_")))
            ancestors = parent->objectName().toStdString() + (ancestors.empty() ? "" : "/") + ancestors;
    return ancestors.empty() ? path : path + " in " + ancestors;
}

inline std::string size_text(const QSize& size) {
    return std::to_string(size.width()) + " x " + std::to_string(size.height());
}

inline bool is_scroll_viewport(const QWidget* widget) {
    const auto* area = widget->parentWidget() != nullptr
                           ? qobject_cast<const QAbstractScrollArea*>(widget->parentWidget())
                           : nullptr;
    return area != nullptr && area->viewport() == widget;
}

// The part of `widget` (in its own coordinates) that its ancestors let be
// seen, up to the window or the first scroll area's viewport; `scrolled`
// tells whether a viewport was met.
inline QRect shown_part(const QWidget& widget, bool& scrolled) {
    scrolled = false;
    QRect shown = widget.rect();
    QPoint offset(0, 0);
    const QWidget* child = &widget;
    for (const QWidget* parent = widget.parentWidget(); parent != nullptr && !child->isWindow();
         parent = parent->parentWidget()) {
        offset += child->pos();
        // What a scroll area's viewport hides is reached by scrolling.
        if (is_scroll_viewport(parent)) {
            scrolled = true;
            break;
        }
        shown &= parent->rect().translated(-offset);
        child = parent;
    }
    return shown;
}

inline bool elides_with_tool_tip(const QWidget& widget, const QString& text) {
    return widget.inherits("kelvora::kvoqt::ui::elided_label_qt") && widget.toolTip() == text;
}

class collector {
public:
    explicit collector(std::vector<cut_text>& cuts) : cuts_(cuts) {}

    // `needed` is the room the text needs, `room` what it gets, both in the
    // widget's coordinates; `text_rect` where it lies.
    void check(const QWidget& widget, const QString& text, const QSize& needed, const QRect& room,
               const QRect& text_rect) {
        if (text.trimmed().isEmpty()) return;
        if (needed.width() > room.width() + slack || needed.height() > room.height() + slack) {
            add(widget, text, "needs " + size_text(needed) + " in " + size_text(room.size()));
            return;
        }
        bool scrolled = false;
        const QRect shown = shown_part(widget, scrolled);
        if (shown.isEmpty()) return;
        const QRect visible_text = text_rect & shown;
        if (visible_text.isEmpty() && scrolled) return;
        if (!shown.adjusted(-slack, -slack, slack, slack).contains(text_rect))
            add(widget, text,
                "shown " + size_text(shown.size()) + " of " + size_text(text_rect.size()) + " at " +
                    std::to_string(text_rect.x()) + ", " + std::to_string(text_rect.y()));
    }

    void add(const QWidget& widget, const QString& text, const std::string& why) {
        cuts_.push_back({widget_path(&widget), text.toStdString(), why});
    }

private:
    std::vector<cut_text>& cuts_;
};

inline QSize text_size(const QWidget& widget, const QString& text) {
    return widget.fontMetrics().size(Qt::TextShowMnemonic, text);
}

inline void check_label(collector& out, const QLabel& label) {
    const QString text = label.text();
    if (text.isEmpty() || !label.pixmap(Qt::ReturnByValue).isNull()) return;
    if (elides_with_tool_tip(label, text)) return;
    QSize needed = label.sizeHint();
    if (label.wordWrap()) needed = QSize(label.minimumSizeHint().width(), label.heightForWidth(label.width()));
    const QRect text_rect =
        QStyle::alignedRect(label.layoutDirection(), label.alignment(), needed.boundedTo(label.size()), label.rect());
    out.check(label, text, needed, label.rect(), text_rect);
}

inline void check_button(collector& out, const QAbstractButton& button) {
    const QString text = button.text();
    if (text.isEmpty()) return;
    if (const auto* tool = qobject_cast<const QToolButton*>(&button)) {
        if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly) return;
        out.check(button, text, tool->sizeHint(), tool->rect(), tool->rect());
        return;
    }
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = text;
    option.icon = button.icon();
    option.iconSize = button.iconSize();
    QStyle::SubElement contents = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QCheckBox*>(&button) != nullptr) contents = QStyle::SE_CheckBoxContents;
    if (qobject_cast<const QRadioButton*>(&button) != nullptr) contents = QStyle::SE_RadioButtonContents;
    if (const auto* push = qobject_cast<const QPushButton*>(&button); push != nullptr && push->isFlat())
        option.features |= QStyleOptionButton::Flat;
    const QRect room = button.style()->subElementRect(contents, &option, &button);
    QSize needed = text_size(button, text);
    if (!option.icon.isNull()) needed.rwidth() += option.iconSize.width() + 4;
    const QRect text_rect = QStyle::alignedRect(button.layoutDirection(), Qt::AlignCenter, needed.boundedTo(room.size()), room);
    out.check(button, text, needed, room, text_rect);
}

inline void check_group_box(collector& out, const QGroupBox& box) {
    const QString title = box.title();
    if (title.isEmpty()) return;
    QStyleOptionGroupBox option;
    option.initFrom(&box);
    option.text = title;
    option.lineWidth = 1;
    option.midLineWidth = 0;
    option.textAlignment = box.alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    if (box.isCheckable()) option.subControls |= QStyle::SC_GroupBoxCheckBox;
    if (box.isFlat()) option.features |= QStyleOptionFrame::Flat;
    const QRect label = box.style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, &box);
    const QSize needed = text_size(box, title);
    out.check(box, title, needed, label.intersected(box.rect()), label);
}

inline void check_line_edit(collector& out, const QLineEdit& edit) {
    const QString text = edit.displayText();
    if (text.isEmpty() || edit.echoMode() != QLineEdit::Normal) return;
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.rect = edit.contentsRect();
    option.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    if (edit.isReadOnly()) option.state |= QStyle::State_ReadOnly;
    QRect room = edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit);
    const QMargins margins = edit.textMargins();
    // The line edit keeps two pixels free on either side of its text.
    room.adjust(margins.left() + 2, margins.top(), -margins.right() - 2, -margins.bottom());
    const QSize needed(edit.fontMetrics().horizontalAdvance(text), edit.fontMetrics().height());
    out.check(edit, text, needed, room, QStyle::alignedRect(edit.layoutDirection(), edit.alignment(), needed.boundedTo(room.size()), room));
}

inline void check_combo_box(collector& out, const QComboBox& box) {
    const QString text = box.currentText();
    if (text.isEmpty()) return;
    QStyleOptionComboBox option;
    option.initFrom(&box);
    option.editable = box.isEditable();
    option.frame = box.hasFrame();
    option.currentText = text;
    option.currentIcon = box.itemIcon(box.currentIndex());
    option.iconSize = box.iconSize();
    const QRect room = box.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &box);
    QSize needed = text_size(box, text);
    if (!option.currentIcon.isNull()) needed.rwidth() += option.iconSize.width() + 4;
    out.check(box, text, needed, room, QRect(room.topLeft(), needed.boundedTo(room.size())));
}

// Every cell of a table that lies in its viewport shows its whole text, and
// a row or column that reaches past the viewport can be scrolled to.
inline void check_table(collector& out, const QTableView& table) {
    const QAbstractItemModel* model = table.model();
    if (model == nullptr) return;
    const QRect viewport = table.viewport()->rect();
    const bool rows_scroll = table.verticalScrollBar()->isVisible();
    const bool columns_scroll = table.horizontalScrollBar()->isVisible();
    const QFontMetrics metrics(table.font());
    // What of the table its ancestors let be seen, in the viewport's
    // coordinates.
    bool scrolled = false;
    const QRect table_shown = shown_part(table, scrolled).translated(-table.viewport()->pos());
    for (int row = 0; row < model->rowCount(table.rootIndex()); ++row) {
        if (table.isRowHidden(row)) continue;
        for (int column = 0; column < model->columnCount(table.rootIndex()); ++column) {
            if (table.isColumnHidden(column)) continue;
            const QModelIndex index = model->index(row, column, table.rootIndex());
            const QString text = index.data(Qt::DisplayRole).toString();
            if (text.trimmed().isEmpty()) continue;
            const QRect cell = table.visualRect(index);
            if (!cell.intersects(viewport)) continue;
            const QString where = QStringLiteral(" (row %1, column %2)").arg(row).arg(column);
            // The item delegate keeps a few pixels free around the text.
            const QRect room = cell.adjusted(3, 1, -3, -1);
            const QSize needed = metrics.size(table.wordWrap() ? Qt::TextWordWrap : 0, text);
            QSize wrapped = needed;
            if (table.wordWrap())
                wrapped = metrics.boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, text).size();
            const bool too_wide = !table.wordWrap() && needed.width() > room.width() + slack;
            const bool too_high = wrapped.height() > room.height() + slack;
            if (too_wide || too_high) {
                out.add(table, text + where, "needs " + size_text(table.wordWrap() ? wrapped : needed) + " in " +
                                                 size_text(room.size()));
                continue;
            }
            const bool past_bottom = cell.bottom() > viewport.bottom() + slack && !rows_scroll;
            const bool past_right = cell.right() > viewport.right() + slack && !columns_scroll;
            if (past_bottom || past_right) {
                out.add(table, text + where, "reaches past the table's viewport, which does not scroll there");
                continue;
            }
            const QRect cell_shown = cell & viewport;
            if (!scrolled && !table_shown.adjusted(-slack, -slack, slack, slack).contains(cell_shown))
                out.add(table, text + where, "reaches past the edge of a widget the table lies in");
        }
    }
}

}  // namespace cut_texts_detail

// The cut texts of what `window` shows now.
inline std::vector<cut_text> cut_texts(QWidget& window) {
    using namespace cut_texts_detail;
    std::vector<cut_text> cuts;
    collector out(cuts);
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    widgets.prepend(&window);
    for (QWidget* widget : widgets) {
        if (!widget->isVisible() || widget->window() != window.window()) continue;
        bool scrolled = false;
        if (shown_part(*widget, scrolled).isEmpty()) continue;
        if (const auto* label = qobject_cast<QLabel*>(widget))
            check_label(out, *label);
        else if (const auto* button = qobject_cast<QAbstractButton*>(widget))
            check_button(out, *button);
        else if (const auto* box = qobject_cast<QGroupBox*>(widget))
            check_group_box(out, *box);
        else if (const auto* edit = qobject_cast<QLineEdit*>(widget)) {
            // A combo box's own edit shows its current text.
            if (qobject_cast<QComboBox*>(edit->parentWidget()) == nullptr) check_line_edit(out, *edit);
        } else if (const auto* combo = qobject_cast<QComboBox*>(widget))
            check_combo_box(out, *combo);
        else if (const auto* table = qobject_cast<QTableView*>(widget))
            check_table(out, *table);
    }
    return cuts;
}

}  // namespace ozu_test
