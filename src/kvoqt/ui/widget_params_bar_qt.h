#pragma once

// The main window's parameter bar: it shows the parameter panel of the plot
// whose parameters were asked for last. Showing a panel closes and deletes
// the one shown before; the plot then toggles the new panel open, which
// animates this bar's width (see animatable_params_bar_qt).

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace kelvora::kvoqt::ui {

class animatable_params_bar_qt;

class widget_params_bar_qt : public QWidget {
    Q_OBJECT

public:
    explicit widget_params_bar_qt(QWidget* parent = nullptr);

    // The widget whose height an open panel takes.
    void set_height_reference(QWidget* reference);
    QWidget* height_reference() const { return height_reference_; }

    // The panel shown now (a placeholder before the first one; null when the
    // shown panel was deleted by its owner).
    QWidget* content() const { return content_; }

    void show_parameters(animatable_params_bar_qt* panel);

protected:
    // Lets the application style sheet colour the bar.
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* verticalLayout_;
    QPointer<QWidget> content_;
    QVBoxLayout* verticalLayout_2_;
    QPointer<QWidget> height_reference_;
};

}  // namespace kelvora::kvoqt::ui
