#pragma once

// A one-line label for a room of fixed width: a text wider than the room
// ends in "…", and the whole text is the label's tool tip. The text itself
// stays whole (text() returns it as set), so logs and tests read all of it.
// Use set_text, which keeps the tool tip with the text.

#include <QLabel>
#include <QString>

namespace kelvora::kvoqt::ui {

class elided_label_qt : public QLabel {
    Q_OBJECT

public:
    explicit elided_label_qt(QWidget* parent = nullptr);

    void set_text(const QString& text);

    // As narrow as "…" alone: the layout may give it less than its text.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kelvora::kvoqt::ui
