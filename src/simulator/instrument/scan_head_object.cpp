/*
 * Connects the ScanHead's properties and methods to handlers, all registered once in the
 * constructor. Laser and detector values are read from the world at each access, so they follow
 * the simulation, while chosen values such as the unit mode are kept as settings by member name.
 * Status triggers, cantilever entries and calibration signals go to the server's calibration side.
 * The z compensation is a timed activity: trigger it, poll until it stops running, then read the
 * result.
 */
#include "simulator/instrument/scan_head_object.h"

#include <cmath>

#include "simulator/instrument/calibration_side.h"
#include "simulator/instrument/object_factory.h"

namespace kelvora::simulator::instrument {

namespace {

// The trigger and both reads below must pass this same key, or they would ask about a different
// activity.
constexpr const char* z_compensation = "deflection z compensation";
constexpr double z_compensation_time = 2.0;  // s

}  // namespace

// The order decides when several conditions hold: laser off comes first, then the normal axis,
// then the lateral. With the laser on, normal 1.2 and lateral -1.5 give 52, not 51. A spot at
// exactly 1.0 still counts as within range.
int sensor_status_code(const laser_state& l) {
    if (!l.on) return 55;
    if (std::abs(l.spot_normal) > 1.0) return 52;
    if (std::abs(l.spot_lateral) > 1.0) return 51;
    return 49;
}

scan_head_object::scan_head_object(std::shared_ptr<controller_server> owner)
    : sim_object(std::move(owner), QStringLiteral("ScanHead")) {
    // The lambda copies only the pointer, which stays valid because it points to a string literal.
    for (const char* name : {"ThermalTuning", "DeflectionCalibration"}) {
        on_sub_object(name,
                      [this, name] { return make_object(server().shared_from_this(), QString::fromLatin1(name)); });
    }
    // Many handlers below keep this reference, so the calibration side must stay in place for as
    // long as they can be called.
    calibration_side& side = server().calibration();
    default_setting("DeflectionUnitMode", 2);

    on_read("LaserOn", [this] { return QVariant(the_world().laser().on); });
    // The whole state is copied and only the switch changed, so power and spot position survive
    // turning the laser off and on.
    on_write("LaserOn", [this](const QVariant& v) {
        laser_state l = the_world().laser();
        l.on = v.toBool();
        the_world().set_laser(l);
    });
    on_read("IsLaserControllable", [] { return QVariant(true); });
    on_read("LaserPower", [this] {
        const laser_state l = the_world().laser();
        return QVariant(l.on ? l.power : 0.0);
    });
    // The detector sees the spot while the laser is on; the normal signal
    // is shown less the offset that AdjustDetectorNormalOffset took.
    on_read("DetectorLateralPos", [this] {
        const laser_state l = the_world().laser();
        return QVariant(l.on ? l.spot_lateral : 0.0);
    });
    // With the spot at 0.3 an adjustment makes this read 0; if the spot then moves to 0.45, it
    // reads 0.15. AFMSensorStatus ignores the offset and judges the raw position.
    on_read("DetectorNormalPos", [this] {
        const laser_state l = the_world().laser();
        return QVariant(l.on ? l.spot_normal - setting("DetectorNormalOffset").toDouble() : 0.0);
    });
    on_read("DetectorNormalOffset", [this] { return QVariant(setting("DetectorNormalOffset").toDouble()); });
    // Takes the raw spot position, not the displayed one, so calling it twice in a row does not
    // add up. With the laser off the earlier offset stays.
    on_call("AdjustDetectorNormalOffset", [this](QVariantList&) {
        const laser_state l = the_world().laser();
        if (l.on) store("DetectorNormalOffset", l.spot_normal);
        return QVariant();
    });

    on_read("AFMSensorStatus", [this] { return QVariant(sensor_status_code(the_world().laser())); });
    // Index 0 is the sensor status and 1 the detector status; a trigger and its validity query
    // must use the same one.
    on_call("TriggerSensorStatus", [this, &side](QVariantList&) {
        side.trigger_status(0, the_world().now());
        return QVariant();
    });
    on_call("IsSensorStatusDataValid",
            [this, &side](QVariantList&) { return QVariant(side.status_valid(0, the_world().now())); });
    on_call("TriggerDetectorStatus", [this, &side](QVariantList&) {
        side.trigger_status(1, the_world().now());
        return QVariant();
    });
    on_call("IsDetectorStatusDataValid",
            [this, &side](QVariantList&) { return QVariant(side.status_valid(1, the_world().now())); });

    // Values outside 0 to 2 are dropped without an error and the previous mode stays.
    on_write("DeflectionUnitMode", [this](const QVariant& v) {
        if (v.toInt() >= 0 && v.toInt() <= 2) store("DeflectionUnitMode", v.toInt());
    });
    // Selecting a list entry sets the spring constant the software believes
    // to the entry's nominal one; an unknown GUID changes nothing.
    on_write("CantileverByGUID", [this, &side](const QVariant& v) {
        const auto entry = side.cantilever(v.toString());
        if (!entry) return;
        store("CantileverByGUID", v.toString());
        // Relies on the order of the entry's properties: the spring constant must be the third.
        store("CurrentSpringConst", entry->properties[2]);
    });
    // Until calibrated or chosen, the software believes the true values.
    on_read("CurrentSpringConst", [this] {
        // Validity, not the value, tells whether anything was stored, so a stored 0 is returned as
        // it is.
        const QVariant v = server().setting(object_name(), QStringLiteral("CurrentSpringConst"));
        return v.isValid() ? v : QVariant(the_world().cantilever().spring_constant);
    });
    on_read("CurrentDeflection", [this] {
        // A stored value is returned unscaled and so must already be in the controller's unit:
        // 5e-8 m/V reads as 5e-7 here.
        const QVariant v = server().setting(object_name(), QStringLiteral("CurrentDeflection"));
        // Ten times m/V, the controller's unit.
        return v.isValid() ? v : QVariant(10.0 * the_world().cantilever().deflection_sensitivity);
    });

    // The result is drawn and stored at once, but its read handler withholds it until the activity
    // ends. A noise draw of 1.5 gives 0.012 + 0.003 = 0.015.
    on_call("TriggerDeflectionZCompCalibration", [this](QVariantList&) {
        the_world().begin_activity(z_compensation, z_compensation_time);
        // The deflection that a z move alone produces: a small crosstalk of the optics.
        store("DeflectionZCompResult", 0.012 + 0.002 * the_world().noise().gaussian("z compensation", {0}));
        return QVariant();
    });
    on_read("IsDeflectionZCompCalibrationRunning",
            [this] { return QVariant(the_world().activity_running(z_compensation)); });
    // Gives 0.0 during a run, even if an earlier run left a result.
    on_read("DeflectionZCompCalibrationResult", [this] {
        if (the_world().activity_running(z_compensation)) return QVariant(0.0);
        return QVariant(setting("DeflectionZCompResult").toDouble());
    });

    // Turns a calibration side method into a call handler taking the signal's index and the new
    // value. The method pointer is captured by copy because the parameter is gone once the handler
    // is returned.
    auto setter = [&side](void (calibration_side::*set)(int, const QString&)) {
        return [&side, set](QVariantList& a) {
            (side.*set)(a[0].toInt(), a[1].toString());
            return QVariant(true);
        };
    };
    // The same for numbers; a separate helper is needed because the method pointer's type differs.
    auto number_setter = [&side](void (calibration_side::*set)(int, double)) {
        return [&side, set](QVariantList& a) {
            (side.*set)(a[0].toInt(), a[1].toDouble());
            return QVariant(true);
        };
    };
    on_call("SetCalibrationSignalName", setter(&calibration_side::set_signal_name));
    on_call("SetCalibrationSignalUnit", setter(&calibration_side::set_signal_unit));
    on_call("SetCalibrationSignalMax", number_setter(&calibration_side::set_signal_max));
    on_call("SetCalibrationSignalOffset", number_setter(&calibration_side::set_signal_offset));
    // Arguments are indexed without a size check, here and in the setters, so the argument count
    // must already have been verified against the member table.
    on_call("GetCalibrationSignalName", [&side](QVariantList& a) { return QVariant(side.signal(a[0].toInt()).name); });
    on_call("GetCalibrationSignalUnit", [&side](QVariantList& a) { return QVariant(side.signal(a[0].toInt()).unit); });
    on_call("GetCalibrationSignalMax", [&side](QVariantList& a) { return QVariant(side.signal(a[0].toInt()).max); });
    on_call("GetCalibrationSignalOffset",
            [&side](QVariantList& a) { return QVariant(side.signal(a[0].toInt()).offset); });
}

}  // namespace kelvora::simulator::instrument
