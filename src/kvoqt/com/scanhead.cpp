/*
 * Implements the scan-head accessor by turning each operation into property reads, property writes
 * or method calls on the client's scan_head object. Simple operations go through the private read,
 * write and call helpers, which name that object in one place. Operations with several steps run
 * as a single com_access task instead, and the status queries also trigger, wait and poll inside
 * it. Text and status codes are converted between the controller's form and the program's own
 * types on the way.
 */
#include "kvoqt/com/scanhead.h"

#include <boost/uuid/uuid_io.hpp>

#include "kvostd/mt/time_source.h"
#include "kvostd/util/log.h"

namespace kelvora::kvoqt::com {

namespace {

using kvostd::util::log;
using kvostd::util::log_level;

const char* const scanhead_logger = "com::scanhead";

}  // namespace

scanhead::scanhead(com_client_qt* client) : accessor_helper(client) {}

// The known codes have gaps: 50, 53 and 54 lie among them and give status_other, as does any other
// unlisted value, so no code is rejected.
scanhead::sensor_status scanhead::status_for(int code) {
    switch (code) {
        case 55:
            return sensor_status::status_7;
        case 52:
            return sensor_status::status_4;
        case 51:
            return sensor_status::status_3;
        case 49:
            return sensor_status::status_1;
        default:
            return sensor_status::status_other;
    }
}

std::string scanhead::identifier_text(const boost::uuids::uuid& uuid) {
    std::string text = "{" + boost::uuids::to_string(uuid) + "}";
    // ASCII only: the locale must not change what the controller matches.
    for (char& c : text) {
        // Only a to z are shifted, so digits, hyphens and braces stay: 'b' is 98, and 98 - 97 + 65
        // gives 66, 'B'.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Value cannot be deduced from the arguments, so callers name it, and it must suit the property's
// type.
template <class Value>
Value scanhead::read(const char* property) {
    return read_from<Value>(&com_client_qt::scan_head, property);
}

void scanhead::write(const char* property, const QVariant& value) {
    write_to(&com_client_qt::scan_head, property, value);
}

void scanhead::call(const char* signature) {
    call_on<void>(&com_client_qt::scan_head, signature);
}

template <class Result, class Argument>
Result scanhead::call(const char* signature, int signal_id, const Argument& argument) {
    // The parameter is const, so call_on gets a modifiable local that lives until the call
    // returns. Argument is deduced from the caller's value and has to match the second type in the
    // signature string.
    Argument copy = argument;
    return call_on<Result>(&com_client_qt::scan_head, signature, signal_id, copy);
}

template <class Result>
Result scanhead::call(const char* signature, int signal_id) {
    return call_on<Result>(&com_client_qt::scan_head, signature, signal_id);
}

scanhead::sensor_status scanhead::do_afm_sensor_status() {
    // The task returns the raw code; mapping it to a status waits until the task is over.
    const int code = com_access<int>([this](com_client_qt& c) {
        auto& head = *c.scan_head();
        invoke<void>(head, "TriggerSensorStatus()");
        kvostd::mt::sleep_for(timing().sensor_settle);
        // Bounded: a controller that never reports valid data (a missing
        // object answers false to everything) would hold the COM thread, and
        // the whole program with it, for ever.
        bool valid = invoke<bool>(head, "IsSensorStatusDataValid()");
        // Counting starts at 1 because the query above was the first. With a limit of 80 the loop
        // adds at most 79 sleeps and 79 queries.
        for (int queries = 1; !valid && queries < sensor_validity_queries; ++queries) {
            kvostd::mt::sleep_for(timing().sensor_poll);
            valid = invoke<bool>(head, "IsSensorStatusDataValid()");
        }
        if (!valid) {
            // The number in this text is written out, so it has to be changed together with
            // sensor_validity_queries.
            log(log_level::warning, scanhead_logger,
                "afm_sensor_status() sensor status data not valid after 80 queries, reading it anyway");
        }
        return read_property<int>(head, "AFMSensorStatus");
    });
    return status_for(code);
}

scanhead::detector_status_data scanhead::do_detector_status() {
    return com_access<detector_status_data>([this](com_client_qt& c) {
        auto& head = *c.scan_head();
        invoke<void>(head, "TriggerDetectorStatus()");
        kvostd::mt::sleep_for(timing().detector_settle);
        bool valid = invoke<bool>(head, "IsDetectorStatusDataValid()");
        // With a limit of 20 this makes at most 20 sleeps but 19 further queries, because the last
        // sleep leads straight to the reads below. If the third poll reports valid data, the loop
        // ends after 3 sleeps and 4 queries in all.
        for (int polls = 1; !valid && polls <= detector_validity_polls; ++polls) {
            kvostd::mt::sleep_for(timing().detector_poll);
            if (polls < detector_validity_polls) valid = invoke<bool>(head, "IsDetectorStatusDataValid()");
        }
        // The four values are read within the same task as the trigger. Running out of polls is
        // not logged, and the result does not tell the caller about it.
        detector_status_data data;
        data.laser_power = read_property<double>(head, "LaserPower");
        data.detector_lateral_pos = read_property<double>(head, "DetectorLateralPos");
        data.detector_normal_pos = read_property<double>(head, "DetectorNormalPos");
        data.detector_normal_offset = read_property<double>(head, "DetectorNormalOffset");
        return data;
    });
}

void scanhead::do_deflection_unit_mode(int mode) {
    write("DeflectionUnitMode", QVariant(mode));
}
int scanhead::do_deflection_unit_mode() {
    return read<int>("DeflectionUnitMode");
}

void scanhead::do_cantilever(const kvostd::controller::cantilever_type& cantilever) {
    const QVariant identifier(QString::fromStdString(identifier_text(cantilever.uuid)));
    const QVariant spring_constant(cantilever.spring_constant_);
    // One task covers both writes. The lambda captures by reference, which relies on com_access
    // not returning before the task has run.
    com_access<void>([&](com_client_qt& c) {
        write_property(*c.scan_head(), "CantileverByGUID", identifier);
        write_property(*c.scan_head(), "CurrentSpringConst", spring_constant);
    });
}

void scanhead::do_current_deflection(double value) {
    write("CurrentDeflection", QVariant(value));
}
double scanhead::do_current_deflection() {
    return read<double>("CurrentDeflection");
}
void scanhead::do_current_spring_const(double value) {
    write("CurrentSpringConst", QVariant(value));
}
double scanhead::do_current_spring_const() {
    return read<double>("CurrentSpringConst");
}
void scanhead::do_current_deflection_z_compensation(double value) {
    write("CurrentDeflectionZCompensation", QVariant(value));
}
double scanhead::do_current_deflection_z_compensation() {
    return read<double>("CurrentDeflectionZCompensation");
}
void scanhead::do_adjust_detector_normal_offset() {
    call("AdjustDetectorNormalOffset()");
}
// Only starts the calibration. The caller polls do_is_deflection_z_comp_calibration_running and
// then reads do_deflection_z_comp_calibration_result; nothing here waits or checks that order.
void scanhead::do_trigger_deflection_z_comp_calibration() {
    call("TriggerDeflectionZCompCalibration()");
}
bool scanhead::do_is_deflection_z_comp_calibration_running() {
    return read<bool>("IsDeflectionZCompCalibrationRunning");
}
double scanhead::do_deflection_z_comp_calibration_result() {
    return read<double>("DeflectionZCompCalibrationResult");
}
// Shares the "CurrentSpringConst" property with do_current_spring_const, so a write through either
// name shows in both, and do_cantilever overwrites it too.
double scanhead::do_spring_constant() {
    return do_current_spring_const();
}
void scanhead::do_spring_constant(double value) {
    do_current_spring_const(value);
}

void scanhead::do_calibration_signal_max(int signal_id, double value) {
    // The template argument is the bool the controller's method returns; it is discarded, so the
    // caller does not see it.
    call<bool>("SetCalibrationSignalMax(int,double)", signal_id, value);
}
double scanhead::do_calibration_signal_max(int signal_id) {
    return call<double>("GetCalibrationSignalMax(int)", signal_id);
}
void scanhead::do_calibration_signal_name(int signal_id, const std::string& name) {
    call<bool>("SetCalibrationSignalName(int,QString)", signal_id, to_controller_text(name));
}
std::string scanhead::do_calibration_signal_name(int signal_id) {
    // The answer is fetched as a QString and converted to std::string only after the call has
    // returned.
    return from_controller_text(call<QString>("GetCalibrationSignalName(int)", signal_id));
}
void scanhead::do_calibration_signal_offset(int signal_id, double value) {
    call<bool>("SetCalibrationSignalOffset(int,double)", signal_id, value);
}
double scanhead::do_calibration_signal_offset(int signal_id) {
    return call<double>("GetCalibrationSignalOffset(int)", signal_id);
}
void scanhead::do_calibration_signal_unit(int signal_id, const std::string& unit) {
    call<bool>("SetCalibrationSignalUnit(int,QString)", signal_id, to_controller_text(unit));
}
std::string scanhead::do_calibration_signal_unit(int signal_id) {
    return from_controller_text(call<QString>("GetCalibrationSignalUnit(int)", signal_id));
}

void scanhead::do_inverted_user_output_1(bool on) {
    write("InvertedUserOutput1", QVariant(on));
}
bool scanhead::do_inverted_user_output_1() {
    return read<bool>("InvertedUserOutput1");
}
void scanhead::do_inverted_user_output_2(bool on) {
    write("InvertedUserOutput2", QVariant(on));
}
bool scanhead::do_inverted_user_output_2() {
    return read<bool>("InvertedUserOutput2");
}
bool scanhead::do_is_laser_controllable() {
    return read<bool>("IsLaserControllable");
}
bool scanhead::do_laser_on() {
    return read<bool>("LaserOn");
}
// Writes without consulting do_is_laser_controllable; a caller that depends on the switch has to
// ask that first.
void scanhead::do_laser_on(bool on) {
    write("LaserOn", QVariant(on));
}

}  // namespace kelvora::kvoqt::com
