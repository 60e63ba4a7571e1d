#pragma once

// The simulated controller's `System`, `OperatingMode`, `ZController` and
// `Video`: small objects over the world.
// - System: SystemState is 1 while the instrument is idle and 2 while an
//   approach, a scan, a spectroscopy run or a calibration runs; it is the
//   controller's to say, so a write changes nothing. The other members are
//   settings.
// - OperatingMode: settings.
// - ZController: SetPoint is the world's set point (newtons). A write of
//   SetPointForceUnitMode outside 0..2 or of OutputSel outside 0..1 is
//   ignored with a debug line, as the controller keeps its value.
// - Video: Illumination is kept within 0..100; Start and Shutdown switch the
//   controller's video on and off.

#include <memory>

#include "simulator/instrument/sim_object.h"

namespace kelvora::simulator::instrument {

class system_object final : public sim_object {
public:
    explicit system_object(std::shared_ptr<controller_server> server);
    static constexpr int idle_state = 1;
    static constexpr int busy_state = 2;

private:
    ~system_object() override = default;
};

class zcontroller_object final : public sim_object {
public:
    explicit zcontroller_object(std::shared_ptr<controller_server> server);

private:
    ~zcontroller_object() override = default;
};

class video_object final : public sim_object {
public:
    explicit video_object(std::shared_ptr<controller_server> server);

private:
    ~video_object() override = default;
};

// An object whose members are all plain settings (OperatingMode): writable
// properties round-trip, anything else would answer "not simulated".
class settings_object final : public sim_object {
public:
    settings_object(std::shared_ptr<controller_server> server, const QString& name)
        : sim_object(std::move(server), name) {}

private:
    ~settings_object() override = default;
};

}  // namespace kelvora::simulator::instrument
