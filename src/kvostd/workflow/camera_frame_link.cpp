/*
 * Keeps a camera and the connection of its frame handler as a pair under one mutex, and lets a
 * worker wait for a task that runs once on a frame's thread. Waiter and slot share a frame counter
 * and a promise; the promise carries the task's result back.
 */
#include "kvostd/workflow/camera_frame_link.h"

#include <future>
#include <memory>
#include <utility>

#include "kvostd/mt/time_source.h"

namespace kelvora::kvostd::workflow {

void camera_frame_link::set(camera::camera_device device, tolvo::sigslot_connection connection) {
    {
        std::lock_guard lock(mutex_);
        device_ = std::move(device);
        // The parameter now holds the previous connection, which is cut below. Until then the old
        // handler may still run, and device() already gives it the new camera.
        std::swap(connection_, connection);
    }
    connection.disconnect();
}

void camera_frame_link::disconnect() {
    tolvo::sigslot_connection connection;
    {
        std::lock_guard lock(mutex_);
        connection = std::move(connection_);
    }
    connection.disconnect();
}

camera::camera_device camera_frame_link::device() const {
    std::lock_guard lock(mutex_);
    return device_;
}

bool camera_frame_link::connected() const {
    tolvo::sigslot_connection::operation_function ask;
    {
        std::lock_guard lock(mutex_);
        ask = connection_.operation();
    }
    return ask && ask(tolvo::sigslot_connection::Operation::connected);
}

frame_task_end run_on_frame(tolvo::sigslot_unorderedslots::signal<void()>& frames, int nth,
                            const std::function<bool()>& task, std::chrono::milliseconds limit,
                            std::chrono::milliseconds period, stop_flag& stop, const std::string& function) {
    struct frame_wait {
        std::promise<bool> result;
        int frames = 0;
    };
    // The slot holds its own share, so counter and promise live as long as the slot needs them.
    auto wait = std::make_shared<frame_wait>();
    auto result = wait->result.get_future();
    auto connection = frames.connect_extended([wait, task, nth](tolvo::sigslot_connection& self) {
        // With nth 3, two frames pass and the third runs the task; 0 and 1 both mean the next
        // frame.
        if (++wait->frames < nth) return;
        // Cut before the task starts, so a later frame cannot run it again and set the promise
        // twice, which would throw.
        self.disconnect();
        bool ok = false;
        try {
            ok = task();
        } catch (...) {
            // The waiter is freed at once.
            wait->result.set_value(false);
            throw;
        }
        wait->result.set_value(ok);
    });
    const auto ready = [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    const auto deadline = mt::now() + limit;
    const bool waited = stop.poll_until([&] { return ready() || mt::now() >= deadline; }, period, function);
    // Returns once a task that runs now has ended; none starts afterwards.
    connection.disconnect();
    // Asked again after the disconnect: a task that finished just past the deadline or a stop
    // still counts by its result.
    if (ready()) return result.get() ? frame_task_end::succeeded : frame_task_end::failed;
    return waited ? frame_task_end::timed_out : frame_task_end::interrupted;
}

}  // namespace kelvora::kvostd::workflow
