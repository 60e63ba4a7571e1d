#pragma once

// camera_frame_link: the camera a workflow works with and the connection of
// its frame handler, replaced together. Any thread. run_on_frame: a worker's
// bounded wait for a task that runs on a coming frame.
//
// The lock guards only the pair. A connection is never disconnected, nor
// asked whether it is connected, under it: both take the camera signal's
// lock, which a frame thread holds while its handler may want the device
// from here.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "kvostd/camera/camera_device.h"
#include "kvostd/util/non_copyable.h"
#include "kvostd/workflow/stop_flag.h"
#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::workflow {

class camera_frame_link : util::non_copyable {
public:
    // Takes `device` and the connection of its frame handler; the previous
    // camera's handler is disconnected afterwards, outside the lock, which
    // waits for a handler that runs now.
    void set(camera::camera_device device, tolvo::sigslot_connection connection);
    // Disconnects the frame handler and waits for one that runs now; the
    // device stays.
    void disconnect();

    camera::camera_device device() const;
    bool connected() const;

private:
    mutable std::mutex mutex_;
    camera::camera_device device_;
    tolvo::sigslot_connection connection_;
};

enum class frame_task_end { succeeded, failed, timed_out, interrupted };

// Runs `task` on the thread that emits `frames`, at its `nth` emit from now,
// and waits for it at most `limit` of program time, looking every `period`;
// `stop` ends the wait early (logged under `function`). A task that throws
// counts as failed, and its exception goes on into the emitting thread.
// Once this returns, the task neither runs nor starts.
frame_task_end run_on_frame(tolvo::sigslot_unorderedslots::signal<void()>& frames, int nth,
                            const std::function<bool()>& task, std::chrono::milliseconds limit,
                            std::chrono::milliseconds period, stop_flag& stop, const std::string& function);

}  // namespace kelvora::kvostd::workflow
