#pragma once

// The signal half of a fade trigger: whatever notices the pointer (a widget,
// or a view that forwards its own hover events) asks here for the overlay to
// be shown or hidden, and an animated_fade_qt listens.

#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvoqt::ui {

class fade_trigger_base {
public:
    using request_signal = tolvo::sigslot_unorderedslots::signal<void()>;

    virtual ~fade_trigger_base() = default;

    void request_show() { show_requested_.emit(); }
    void request_hide() { hide_requested_.emit(); }

    request_signal& signal_show_requested() { return show_requested_; }
    request_signal& signal_hide_requested() { return hide_requested_; }

private:
    request_signal show_requested_;
    request_signal hide_requested_;
};

}  // namespace kelvora::kvoqt::ui
