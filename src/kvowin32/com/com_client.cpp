/*
 * Connecting and disconnecting run as blocking tasks on the COM thread, so the apartment is
 * entered and left on the thread that uses it. Failures of the derived client's hooks end in the
 * log, not at the caller.
 */
#include "kvowin32/com/com_client.h"

#include <boost/current_function.hpp>

#include "kvostd/util/exception_report.h"
#include "kvostd/util/log.h"
#include "platform/automation/apartment.h"

namespace kelvora::kvowin32::com {

namespace automation = platform::automation;

com_client::com_client()
    : com_thread_("com_client", [this](std::exception_ptr failure) { handle_com_error(failure); }) {
    // Until this assignment the id is that of no thread, so the thread check inside call() passes.
    com_thread_id_ = call<std::thread::id>([] { return std::this_thread::get_id(); });
}

com_client::~com_client() = default;

void com_client::start() {
    if (is_connected()) return;
    call<void>([this] {
        // Tested again on the COM thread, since a task queued earlier may have changed the state.
        if (is_connected()) return;
        automation::co_initialize();
        try {
            do_init_com();
        } catch (...) {
            // Nothing is connected that a later stop() would release.
            if (!is_connected()) automation::co_uninitialize();
            handle_com_error(std::current_exception());
        }
    });
}

void com_client::stop() {
    if (!is_connected()) return;
    throw_if_on_com_thread();
    // Must precede the exit task, which would otherwise be dropped along with the queue.
    prepare_exit();
    call<void>([this] {
        try {
            do_exit_com();
        } catch (...) {
            handle_com_error(std::current_exception());
        }
        // Reached even when do_exit_com() throws, so the apartment is still released.
        automation::co_uninitialize();
    });
}

void com_client::post(task t) {
    com_thread_.post(std::move(t));
}

void com_client::prepare_exit() {
    drop_queued_tasks();
}

void com_client::drop_queued_tasks() {
    com_thread_.clear_queue(false);
}

void com_client::drop_queued_tasks_and_wait() {
    com_thread_.clear_queue(true);
}

void com_client::throw_if_on_com_thread() const {
    if (on_com_thread()) throw std::logic_error("accessor called on the COM thread");
}

void com_client::handle_com_error(std::exception_ptr failure) noexcept {
    kvostd::util::log(
        kvostd::util::log_level::error, BOOST_CURRENT_FUNCTION,
        "EXCEPTION com_client::com_client active_thread_object_ " + kvostd::util::exception_report(failure));
}

}  // namespace kelvora::kvowin32::com
