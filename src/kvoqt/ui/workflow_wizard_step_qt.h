#pragma once

// One page of a step-by-step wizard: its button states, its entry and exit
// locks, its description, and the hooks through which it drives its
// workflow when it becomes current, stops being current, or when the
// operator presses Next, Back or Cancel.
//
// Button states: 0 hidden, 1 shown but disabled, 2 shown and enabled. The
// locks only restrict the frame's step bar (the operator cannot jump away
// from an exit-locked step or onto an entry-locked one); navigation by the
// wizard itself ignores them. A step that changes what the frame shows emits
// its changed signal. Not a QObject; runs on the GUI thread.

#include <string>

#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

class QWidget;

namespace kelvora::kvoqt::ui {

class workflow_wizard_base_qt;

class workflow_wizard_step_qt {
public:
    using signal_type = tolvo::sigslot_unorderedslots::signal<void()>;

    static constexpr int hidden = 0;
    static constexpr int disabled = 1;
    static constexpr int enabled = 2;

    workflow_wizard_step_qt() = default;
    workflow_wizard_step_qt(const workflow_wizard_step_qt&) = delete;
    workflow_wizard_step_qt& operator=(const workflow_wizard_step_qt&) = delete;
    virtual ~workflow_wizard_step_qt() = default;

    // Ask the step; when it accepts, the matching signal follows.
    bool next();
    bool back();
    bool cancel();

    QWidget* widget() { return do_widget(); }
    QWidget* information_widget() { return do_information_widget(); }
    const std::string& title() const { return do_title(); }

    // Stored without a signal: the step emits its changed signal itself once
    // it has set what it wants.
    void set_next_button_state(int state) { next_state_ = state; }
    void set_back_button_state(int state) { back_state_ = state; }
    void set_cancel_button_state(int state) { cancel_state_ = state; }

    // Emit the changed signal when the lock changes.
    void set_entry_locked(bool locked);
    void set_exit_locked(bool locked);

    void set_description(const std::string& description) { description_ = description; }
    const std::string& description() const { return description_; }

    bool next_button_enabled() const { return next_state_ == enabled; }
    bool back_button_enabled() const { return back_state_ == enabled; }
    bool cancel_button_enabled() const { return cancel_state_ == enabled; }
    bool next_button_visible() const { return next_state_ == disabled || next_state_ == enabled; }
    bool back_button_visible() const { return back_state_ == disabled || back_state_ == enabled; }
    bool cancel_button_visible() const { return cancel_state_ == disabled || cancel_state_ == enabled; }
    bool can_enter() const { return !entry_locked_; }
    bool can_leave() const { return !exit_locked_; }

    signal_type& changed_signal() { return changed_; }
    signal_type& next_signal() { return next_; }
    signal_type& back_signal() { return back_; }
    signal_type& cancel_signal() { return cancel_; }

protected:
    friend class workflow_wizard_base_qt;

    // The step has become the current one / stops being it.
    virtual void do_on_entry() {}
    virtual void do_on_exit() {}
    // True accepts the button.
    virtual bool do_on_next() { return true; }
    virtual bool do_on_back() { return true; }
    virtual bool do_on_cancel() { return true; }
    // The page; the step owns none of the widgets it returns.
    virtual QWidget* do_widget() = 0;
    // What the main window shows while the step is current; may be null.
    virtual QWidget* do_information_widget() = 0;
    // In English; callers translate it.
    virtual const std::string& do_title() const = 0;

    signal_type changed_;
    // Connections of the step to its workflow, dropped with the step.
    tolvo::sigslot_scoped_connections connections_;

private:
    int next_state_ = enabled;
    int back_state_ = enabled;
    int cancel_state_ = enabled;
    bool exit_locked_ = false;
    bool entry_locked_ = false;
    std::string description_;
    signal_type next_;
    signal_type back_;
    signal_type cancel_;
};

}  // namespace kelvora::kvoqt::ui
