#pragma once

// The base of the plots' parameter panels. A panel lives in the parameter
// bar (its parent and host) and opens and closes by animating the bar's
// width between 0 and 450 pixels over 300 ms, at the height of a reference
// widget (the main window's central widget).
//
// The open flag is set only when an opening has finished and cleared when a
// closing starts, so a toggle during an opening opens once more and a toggle
// during a closing opens again.

#include <QPointer>
#include <QWidget>

#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvoqt::ui {

class animatable_params_bar_qt : public QWidget {
public:
    using notification_signal = tolvo::sigslot_unorderedslots::signal<void()>;

    // `owner` is the plot that made the panel; it is only handed back.
    animatable_params_bar_qt(QWidget* height_reference, void* owner);

    void* owner() const { return owner_; }

    // The host becomes the parent; while the panel is open, moves and
    // resizes of the host put the bar back to its open size.
    void set_host(QWidget* host);

    void toggle();
    // Closes whatever the state.
    void close();

    bool is_open() const { return open_; }

    // After an opening has finished.
    notification_signal& signal_opened() { return opened_; }
    // When a closing starts.
    notification_signal& signal_closing() { return closing_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void open();
    int reference_height() const;

    notification_signal opened_;
    notification_signal closing_;
    QPointer<QWidget> height_reference_;
    void* owner_;
    bool open_ = false;
};

}  // namespace kelvora::kvoqt::ui
