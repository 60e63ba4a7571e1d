#pragma once

// The simulated controller's `Application`: the root object, created by the
// controller's class identifier. It hands out the thirteen other objects
// (each Application its own, created on first read and released with it),
// loads parameter, calibration and chart-arrangement files (true for a
// readable file, and the current names follow the loads), keeps the gallery
// history settings, and says that it is a simulation.

#include <QString>

#include <memory>

#include "simulator/instrument/sim_object.h"

namespace kelvora::simulator::instrument {

class application_object final : public sim_object {
public:
    explicit application_object(std::shared_ptr<controller_server> server);

    // The folder the gallery history goes to until the program sets one:
    // "simulated_controller" in the per-user data folder.
    static QString default_gallery_folder();

private:
    ~application_object() override = default;
};

}  // namespace kelvora::simulator::instrument
