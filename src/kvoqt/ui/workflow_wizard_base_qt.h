#pragma once

// The logic of a step-by-step wizard: an ordered list of steps (owned by the
// derived wizard, which keeps them alive as long as this base), one current
// step, Next/Back/Cancel navigation and the signals a frame and the main
// window follow.
//
// Navigation asks the current step first; only an accepted Next or Back
// moves, and never past either end: Next on the last step runs that step's
// Next (where wizards finish their work) and stays. A step outside the list
// may be made current; Back then goes to the last step. Switching steps does
// not emit wizard_changed: that follows the current step's changed signal and
// notify_wizard_changed. Not a QObject; runs on the GUI thread, except the
// two post operations, whose work is dropped if the wizard is gone by the
// time it reaches the GUI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvoqt::ui {

class workflow_wizard_step_qt;

class workflow_wizard_base_qt {
public:
    using signal_type = tolvo::sigslot_unorderedslots::signal<void()>;
    using count_signal_type = tolvo::sigslot_unorderedslots::signal<void(std::uint64_t)>;

    explicit workflow_wizard_base_qt(const std::string& name);
    workflow_wizard_base_qt(const workflow_wizard_base_qt&) = delete;
    workflow_wizard_base_qt& operator=(const workflow_wizard_base_qt&) = delete;
    virtual ~workflow_wizard_base_qt();

    const std::string& name() const { return name_; }

    // Appends and hides the step's page; does not make the step current.
    // `icon` is a Qt resource path for the step bar, possibly empty.
    void add_step(workflow_wizard_step_qt* step, const std::string& icon);

    // Enters the first step when none is current; null for an empty wizard.
    workflow_wizard_step_qt* current_step();
    void set_current_step(workflow_wizard_step_qt* step);
    // From any thread; the step changes at the GUI event loop's next turn,
    // never inside the caller (whose locks a page's entry must not meet).
    void post_set_current_step(workflow_wizard_step_qt* step);
    void post_to_ui_thread(std::function<void()> task);

    // The frame's Next, Back and Cancel buttons; nothing without a current
    // step.
    void go_next();
    void go_back();
    void cancel();

    std::size_t step_count() const { return steps_.size(); }
    // step_count() for a step outside the list.
    std::size_t index_of(const workflow_wizard_step_qt* step) const;
    bool has_current_step() const { return current_ != nullptr; }
    bool has_previous_step() const;
    // Next stays available on the last step: that step's Next finishes.
    bool has_next_step() const { return true; }

    void notify_wizard_changed() { wizard_changed_.emit(); }
    void notify_wizard_finished() { wizard_finished_.emit(); }

    signal_type& wizard_changed_signal() { return wizard_changed_; }
    signal_type& current_step_changed_signal() { return current_step_changed_; }
    count_signal_type& step_count_changed_signal() { return step_count_changed_; }
    signal_type& wizard_finished_signal() { return wizard_finished_; }

protected:
    // Not called by the base; wizards implement it empty.
    virtual void do_on_initialized() = 0;
    // The current step accepted Cancel; wizards abort their workflow here.
    virtual void do_on_wizard_cancel() = 0;
    virtual void do_on_step_added(workflow_wizard_step_qt* step, const std::string& icon) = 0;
    // For frames that remove a step's button; the base removes no step.
    virtual void do_on_step_removed(workflow_wizard_step_qt* step) = 0;
    // `step` is about to become current; the previous one still is. On the
    // first call has_current_step() is false, and current_step() must not be
    // called (it would enter the first step again).
    virtual void do_show_step(workflow_wizard_step_qt* step) = 0;
    virtual bool do_hide_step_bar() = 0;

private:
    std::string name_;
    workflow_wizard_step_qt* current_ = nullptr;
    std::vector<workflow_wizard_step_qt*> steps_;
    signal_type wizard_changed_;
    signal_type current_step_changed_;
    count_signal_type step_count_changed_;
    signal_type wizard_finished_;
    tolvo::sigslot_connection current_step_changed_connection_;
    // Tasks posted to the GUI thread hold it weakly and run only while the
    // wizard lives.
    std::shared_ptr<workflow_wizard_base_qt*> liveness_;
};

}  // namespace kelvora::kvoqt::ui
