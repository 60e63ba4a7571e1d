/*
 * Keeps the steps in order and moves a current-step pointer between them. Next, Back and posted
 * requests all end in set_current_step, which runs the exit and entry hooks, rewires the changed
 * signal and then announces the switch. Work posted to the GUI thread holds only a weak reference
 * to the wizard.
 */
#include "kvoqt/ui/workflow_wizard_base_qt.h"

#include <QWidget>

#include <algorithm>

#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "kvostd/util/run_in_ui_thread.h"

namespace kelvora::kvoqt::ui {

workflow_wizard_base_qt::workflow_wizard_base_qt(const std::string& name)
    : name_(name), liveness_(std::make_shared<workflow_wizard_base_qt*>(this)) {}

workflow_wizard_base_qt::~workflow_wizard_base_qt() {
    // Expires the weak references first, so that tasks still queued do nothing.
    liveness_.reset();
    current_step_changed_connection_.disconnect();
}

void workflow_wizard_base_qt::add_step(workflow_wizard_step_qt* step, const std::string& icon) {
    steps_.push_back(step);
    if (QWidget* page = step->widget()) page->hide();
    do_on_step_added(step, icon);
    step_count_changed_.emit(static_cast<std::uint64_t>(steps_.size()));
}

// Not a plain getter: the first call on a filled wizard runs the first step's entry and emits
// current_step_changed_.
workflow_wizard_step_qt* workflow_wizard_base_qt::current_step() {
    if (current_ == nullptr && !steps_.empty()) set_current_step(steps_.front());
    return current_;
}

// Null and the current step are ignored, so choosing a step twice does not repeat its entry. The
// new step's signal is connected before its entry, so changes it reports there already reach
// wizard_changed_. Until do_on_entry returns, current_ is still the previous step.
void workflow_wizard_base_qt::set_current_step(workflow_wizard_step_qt* step) {
    if (step == nullptr || step == current_) return;
    if (current_ != nullptr) current_->do_on_exit();
    current_step_changed_connection_.disconnect();
    current_step_changed_connection_ = step->changed_signal().connect([this] { wizard_changed_.emit(); });
    do_show_step(step);
    step->do_on_entry();
    current_ = step;
    current_step_changed_.emit();
}

void workflow_wizard_base_qt::post_set_current_step(workflow_wizard_step_qt* step) {
    std::weak_ptr<workflow_wizard_base_qt*> alive = liveness_;
    // Never at once: the request comes from a workflow's state report, under
    // its machine's lock, and the pages' entry and exit reach other
    // workflows, whose locks come before it.
    kvostd::util::run_in_ui_thread_later([alive, step] {
        if (auto wizard = alive.lock()) (*wizard)->set_current_step(step);
    });
}

void workflow_wizard_base_qt::post_to_ui_thread(std::function<void()> task) {
    std::weak_ptr<workflow_wizard_base_qt*> alive = liveness_;
    kvostd::util::run_in_ui_thread([alive, task = std::move(task)] {
        if (alive.lock()) task();
    });
}

void workflow_wizard_base_qt::go_next() {
    if (current_ == nullptr) return;
    const std::size_t i = index_of(current_);
    // With three steps, Next on index 2 still calls next(), but 3 < 3 fails and the step stays.
    if (current_->next() && i + 1 < steps_.size()) set_current_step(steps_[i + 1]);
}

void workflow_wizard_base_qt::go_back() {
    if (current_ == nullptr) return;
    const std::size_t i = index_of(current_);
    if (current_->back() && i >= 1) set_current_step(steps_[i - 1]);
}

// Leaves the current step as it is; any further reaction is up to do_on_wizard_cancel.
void workflow_wizard_base_qt::cancel() {
    if (current_ == nullptr) return;
    if (current_->cancel()) do_on_wizard_cancel();
}

std::size_t workflow_wizard_base_qt::index_of(const workflow_wizard_step_qt* step) const {
    // For an unknown step, find returns end(), and the difference is the step count.
    return static_cast<std::size_t>(std::find(steps_.begin(), steps_.end(), step) - steps_.begin());
}

bool workflow_wizard_base_qt::has_previous_step() const {
    if (steps_.empty()) return false;
    // Without a current step the index is the step count: true.
    return index_of(current_) != 0;
}

}  // namespace kelvora::kvoqt::ui
