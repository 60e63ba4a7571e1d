/*
 * Connects three small controller objects to the simulation by registering property and method
 * handlers in their constructors. Instrument state and the set point come straight from the world,
 * while unit mode, output, illumination and the video flag are stored settings. Values that arrive
 * from the program are limited here before they are stored.
 */
#include "simulator/instrument/system_objects.h"

#include <algorithm>

#include "kvostd/util/log.h"

namespace kelvora::simulator::instrument {

system_object::system_object(std::shared_ptr<controller_server> owner)
    : sim_object(std::move(owner), QStringLiteral("System")) {
    on_read("SystemState", [this] { return QVariant(the_world().busy() ? busy_state : idle_state); });
    // The empty handler swallows the write, and the next read is again worked out from the world's
    // busy().
    on_write("SystemState", [](const QVariant&) {});
}

zcontroller_object::zcontroller_object(std::shared_ptr<controller_server> owner)
    : sim_object(std::move(owner), QStringLiteral("ZController")) {
    on_read("SetPoint", [this] { return QVariant(the_world().z_setpoint()); });
    on_write("SetPoint", [this](const QVariant& v) { the_world().set_z_setpoint(v.toDouble()); });
    // Makes a write handler for a whole-number setting from 0 to highest. The name is captured as
    // a bare pointer, so it must outlive the handler, as string literals do.
    auto bounded = [this](const char* name, int highest) {
        return [this, name, highest](const QVariant& v) {
            const int value = v.toInt();
            // With highest 2, the values 0, 1 and 2 are stored; -1 or 3 leaves the old value and
            // returns without an error to the program.
            if (value < 0 || value > highest) {
                kvostd::util::log(kvostd::util::log_level::debug, "instrument_sim",
                                  std::string("ZController ignores ") + name + " " + std::to_string(value) +
                                      " outside 0.." + std::to_string(highest));
                return;
            }
            store(name, value);
        };
    };
    on_write("SetPointForceUnitMode", bounded("SetPointForceUnitMode", 2));
    on_write("OutputSel", bounded("OutputSel", 1));
}

video_object::video_object(std::shared_ptr<controller_server> owner)
    : sim_object(std::move(owner), QStringLiteral("Video")) {
    default_setting("Illumination", 50.0);
    // Unlike the bounded settings above, an excess value is pulled to the nearest limit: 130 is
    // stored as 100.
    on_write("Illumination",
             [this](const QVariant& v) { store("Illumination", std::clamp(v.toDouble(), 0.0, 100.0)); });
    on_call("Start", [this](QVariantList&) {
        store("Running", true);
        return QVariant();
    });
    on_call("Shutdown", [this](QVariantList&) {
        store("Running", false);
        return QVariant();
    });
}

}  // namespace kelvora::simulator::instrument
