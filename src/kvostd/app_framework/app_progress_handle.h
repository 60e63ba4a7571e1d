#pragma once

// A handle to one item of the progress tracker (see app_progress).
//
// An operation reports to the tracker's listeners when it changes what they
// show; every operation on an empty handle does nothing, and so does every
// operation once the tracker is gone. Copies refer to the same item; finish
// marks the item finished for all of them but empties only the handle it is
// called on. Copies may outlive the item's time in the tracker's list: the
// item is shared, and a finished item dropped from the list can still be
// touched harmlessly (nobody sees it any more).
//
//   set_step_count     before start      the number of steps (100 by default)
//   set_expected_duration  before start  seconds; start turns them into steps
//                                        of 50 ms that the tracker makes itself
//   start              always            0 steps done, running; restarts a
//                                        running or finished item
//   step               while running     one more step, up to the step count
//   set_message        always            detail text; reported while running
//   set_indeterminate  unless finished   busy without a percentage; the next
//                                        step resumes from 0
//   finish             always            finished; the handle becomes empty
//
// A handle may be used from any thread; each operation takes the tracker's
// item lock, and the report it makes runs on the calling thread.

#include <cstdint>
#include <memory>
#include <string>

namespace kelvora::kvostd::app_framework {

namespace detail {
struct app_progress_item;
}

class app_progress_handle {
public:
    app_progress_handle() = default;

    void set_step_count(std::int32_t count);
    void set_expected_duration(std::int64_t seconds);
    void start();
    void step();
    void set_message(const std::string& text);
    void set_indeterminate();
    void finish();

    bool valid() const { return item_ != nullptr; }

private:
    friend class app_progress;
    explicit app_progress_handle(std::shared_ptr<detail::app_progress_item> item) : item_(std::move(item)) {}

    std::shared_ptr<detail::app_progress_item> item_;
};

// Finishes an item however the operation that started it ends, so that a
// failed operation does not stay on the status bar as running.
class finish_on_exit {
public:
    explicit finish_on_exit(app_progress_handle& item) : item_(item) {}
    finish_on_exit(const finish_on_exit&) = delete;
    finish_on_exit& operator=(const finish_on_exit&) = delete;
    ~finish_on_exit() { item_.finish(); }

private:
    app_progress_handle& item_;
};

}  // namespace kelvora::kvostd::app_framework
