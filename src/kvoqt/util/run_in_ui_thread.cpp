// The process-wide installed hand-off behind kvostd::util::run_in_ui_thread.
//
// Workers may still post while main uninstalls the hand-off (their threads
// are stopped later, with the application object). A poster therefore copies
// a shared reference under a mutex and posts without it; uninstall empties the
// reference, waits until the last poster has let go of its copy, and only then
// destroys the Qt object, on the GUI thread where it lives. A post that comes
// later finds no hand-off and drops its task.

#include "kvostd/util/run_in_ui_thread.h"

#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "kvoqt/util/to_ui_helper_impl_qt.h"

namespace kelvora::kvostd::util {
namespace {

using kvoqt::util::to_ui_helper_impl_qt;

struct installed_helper {
    std::mutex mutex;
    // What posters copy. Its deleter does not delete: it reports that the
    // last copy is gone.
    std::shared_ptr<to_ui_helper_impl_qt> shared;
    // The owner, for the uninstaller.
    std::unique_ptr<to_ui_helper_impl_qt> owner;
    std::future<void> released;
};

installed_helper& installed() {
    // Never destroyed: workers may post during static destruction.
    static auto* state = new installed_helper;
    return *state;
}

}  // namespace

void run_in_ui_thread(std::function<void()> task) {
    std::shared_ptr<to_ui_helper_impl_qt> helper;
    {
        std::lock_guard lock(installed().mutex);
        helper = installed().shared;
    }
    if (helper) helper->post(std::move(task));
}

void run_in_ui_thread_later(std::function<void()> task) {
    std::shared_ptr<to_ui_helper_impl_qt> helper;
    {
        std::lock_guard lock(installed().mutex);
        helper = installed().shared;
    }
    if (helper) helper->post_later(std::move(task));
}

void install_ui_thread_helper(std::uint32_t ui_thread_id) {
    uninstall_ui_thread_helper();

    auto owner = std::make_unique<to_ui_helper_impl_qt>();
    owner->set_ui_thread_id(ui_thread_id);

    auto release = std::make_shared<std::promise<void>>();
    std::future<void> released = release->get_future();
    std::shared_ptr<to_ui_helper_impl_qt> shared(owner.get(),
                                                 [release](to_ui_helper_impl_qt*) { release->set_value(); });

    std::lock_guard lock(installed().mutex);
    installed().shared = std::move(shared);
    installed().owner = std::move(owner);
    installed().released = std::move(released);
}

void uninstall_ui_thread_helper() {
    std::shared_ptr<to_ui_helper_impl_qt> shared;
    std::unique_ptr<to_ui_helper_impl_qt> owner;
    std::future<void> released;
    {
        std::lock_guard lock(installed().mutex);
        shared.swap(installed().shared);
        owner.swap(installed().owner);
        released = std::move(installed().released);
    }
    if (!owner) return;
    shared.reset();
    // Posters copied their reference before the swap; once they are done,
    // nobody can reach the object any more.
    released.wait();
    owner.reset();
}

}  // namespace kelvora::kvostd::util
