#pragma once

// The simulated controller's `Scan`: the world's piezo scanner. Writing
// CenterPosX or CenterPosY moves the scan centre at 100 µm/s (clamped to the
// scanner's reach), and a frame (Start, StartFrameUp, StartFrameDown) lasts
// Lines x Scantime; IsScanning is true while either runs. GetLine2 gives a
// line of the frame's topography: Points heights of the sample under the
// tip, in picometres, with the world's noise; GetLine the same as text.

#include <memory>

#include "simulator/instrument/sim_object.h"

namespace kelvora::simulator::instrument {

class scan_object final : public sim_object {
public:
    explicit scan_object(std::shared_ptr<controller_server> server);

    // Deviation of a height sample, metres.
    static constexpr double height_noise = 0.2e-9;

private:
    ~scan_object() override = default;
    QVariantList topography_line(int line) const;
};

}  // namespace kelvora::simulator::instrument
