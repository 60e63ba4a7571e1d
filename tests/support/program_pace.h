#pragma once

// Program time at another pace for a while. Workflows wait for camera frames
// within a bound of program time, and the simulated cameras draw and hand on
// their frames in real time: a test that runs fast otherwise takes the
// frames it waits for at a slower pace (frame_wait_pace), so that a loaded
// machine cannot use up the bound while the frames are drawn.

#include "kvostd/mt/time_source.h"

namespace ozu_test {

// Program time at `factor` times the wall clock's pace while it lives, then
// at the pace it had before.
class program_pace {
public:
    program_pace(kelvora::kvostd::mt::scaled_time_source& time, double factor) : time_(time), before_(time.factor()) {
        time_.set_factor(factor);
    }
    ~program_pace() { time_.set_factor(before_); }
    program_pace(const program_pace&) = delete;
    program_pace& operator=(const program_pace&) = delete;

private:
    kelvora::kvostd::mt::scaled_time_source& time_;
    double before_;
};

// Program time at the wall clock's pace while it lives.
class wall_clock_pace : public program_pace {
public:
    explicit wall_clock_pace(kelvora::kvostd::mt::scaled_time_source& time) : program_pace(time, 1.0) {}
};

// The pace for waits on camera frames: half the wall clock's. Full-size
// frames drawn under the sanitizers on a loaded two-core machine can come
// further apart than their program-time bound allows at the wall clock's
// pace; at half of it the bound lasts twice as long in real time while the
// cameras are asked for half as many frames.
inline constexpr double frame_wait_factor = 0.5;

// Program time at the pace for frame waits while it lives.
class frame_wait_pace : public program_pace {
public:
    explicit frame_wait_pace(kelvora::kvostd::mt::scaled_time_source& time) : program_pace(time, frame_wait_factor) {}
};

// The pace for frame waits while the frame thread also searches every
// full-size frame for objects, which makes each frame dearer still: half
// the pace for frame waits.
inline constexpr double detecting_frame_wait_factor = frame_wait_factor / 2;

// The pace for a lens correction over the stage's travel. It takes a view
// from the latest search of the board every 800 ms of program time, whether
// or not a newer search has ended, while the stage sweeps on: at four times
// the wall clock's pace a loaded machine under the sanitizers searched its
// full-size frames so far behind that up to ten of the 25 views repeated
// the one before, the views came from too few places and the picture's
// edges stayed bent.
inline constexpr double lens_sweep_factor = 2.0;

}  // namespace ozu_test
