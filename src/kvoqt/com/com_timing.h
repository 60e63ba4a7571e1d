#pragma once

// The waits of the controller connection in one place: the status poller's
// period and the pauses of the accessors that poll the controller. Every one
// of them is slept on the program's time source, so a test that installs a
// scaled or instant source shortens them all; a test may also pass shorter
// values to the client.

#include <chrono>

namespace kelvora::kvoqt::com {

struct com_timing {
    // Pause after each cycle of the status poller.
    std::chrono::milliseconds poll{20};
    // Pause between two position reports of a stage move.
    std::chrono::milliseconds stage{50};
    // The longest a stage move is polled: twice its travel at the stage's
    // speed setting plus the margin, never less than the limit. A stage
    // still moving then is stopped and the move fails.
    std::chrono::milliseconds stage_move_limit{60000};
    std::chrono::milliseconds stage_move_margin{10000};
    // The stage's travel speed at 100 %, m/s; the controller reports only
    // the percentage in use.
    double stage_full_speed = 5e-3;
    // The scan head's sensor status: the first pause, then the pause between
    // two validity queries.
    std::chrono::milliseconds sensor_settle{150};
    std::chrono::milliseconds sensor_poll{25};
    // The scan head's detector status, likewise.
    std::chrono::milliseconds detector_settle{175};
    std::chrono::milliseconds detector_poll{50};
};

}  // namespace kelvora::kvoqt::com
