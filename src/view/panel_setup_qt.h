#pragma once

// The fixed-width side panel of the main window: its welcome page, or one
// active widget (a wizard or the experiment settings), or nothing. The
// panel owns nothing it shows: a widget it stops showing is hidden and
// taken out of the panel's layout, but keeps its Qt parent until its owner
// moves or deletes it. At most one widget is in the layout at any time.
// GUI thread only.

#include <QPointer>
#include <QWidget>

#include <memory>

namespace kelvora::my_ozu::view {

class panel_setup_qt : public QWidget {
    Q_OBJECT

public:
    explicit panel_setup_qt(QWidget* parent = nullptr);
    ~panel_setup_qt() override;

    panel_setup_qt(const panel_setup_qt&) = delete;
    panel_setup_qt& operator=(const panel_setup_qt&) = delete;

    // Hides the welcome page, then shows the widget in place of the one
    // shown before; null leaves the panel empty.
    void active_widget(QWidget* widget);
    // Removes the active widget and shows the welcome page.
    void show_welcome();
    // Hides the active widget and takes it out of the layout; nothing when
    // there is none.
    void remove_active_widget();

private:
    struct form;

    std::unique_ptr<form> form_;
    // Guarded: an owner may delete a widget while the panel still shows it.
    QPointer<QWidget> active_widget_;
};

}  // namespace kelvora::my_ozu::view
