/*
 * Sets up the scan head by registering handlers in its constructor. They fetch the laser state
 * from the world at each call and keep no copy here, so changes made elsewhere show at the next
 * read.
 */
#include "platform/instrument_sim/scan_head_object.h"

#include "platform/instrument_sim/object_factory.h"

namespace kelvora::platform::instrument_sim {

scan_head_object::scan_head_object(std::shared_ptr<controller_server> owner)
    : sim_object(std::move(owner), QStringLiteral("ScanHead")) {
    for (const char* name : {"ThermalTuning", "DeflectionCalibration"}) {
        // Copying the pointer is enough: string literals outlive the loop.
        on_sub_object(name, [this, name] {
            return make_object(server().shared_from_this(), QString::fromLatin1(name));
        });
    }
    on_read("LaserOn", [this] { return QVariant(the_world().laser().on); });
    on_write("LaserOn", [this](const QVariant& v) {
        // Changing a copy of the whole state keeps power and spot position as they were.
        laser_state l = the_world().laser();
        l.on = v.toBool();
        the_world().set_laser(l);
    });
    on_read("IsLaserControllable", [] { return QVariant(true); });
    on_read("LaserPower", [this] {
        const laser_state l = the_world().laser();
        return QVariant(l.on ? l.power : 0.0);
    });
    on_read("DetectorLateralPos", [this] { return QVariant(the_world().laser().spot_lateral); });
    on_read("DetectorNormalPos", [this] { return QVariant(the_world().laser().spot_normal); });
}

}  // namespace kelvora::platform::instrument_sim
