#pragma once

// The buttons of the plot tool bar: a class of their own, so a style sheet
// can address them; no behaviour beyond QPushButton's.

#include <QPushButton>

namespace kelvora::kvoqt::ui {

class plot_tool_button_qt : public QPushButton {
    Q_OBJECT

public:
    explicit plot_tool_button_qt(QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
};

}  // namespace kelvora::kvoqt::ui
