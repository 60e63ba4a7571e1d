#pragma once

// A read-only text edit dressed as a label: no frame, no margins, a
// transparent base and scroll bars of zero size. Unlike a QLabel it keeps
// long titles on one line and lets them be scrolled rather than widen the
// row that holds them.

#include <QTextEdit>

namespace kelvora::kvoqt::ui {

class label_wrappable_qt : public QTextEdit {
    Q_OBJECT

public:
    explicit label_wrappable_qt(QWidget* parent = nullptr);
};

}  // namespace kelvora::kvoqt::ui
