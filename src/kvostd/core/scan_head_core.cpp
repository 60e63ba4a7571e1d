/*
 * Passes scan-head reads and writes on to the controller's accessor, which the implementation
 * object holds from construction. Two results are shaped on the way: deflection units are reduced
 * to the known numbers, and the detector data is copied into the core's own record. The laser
 * switch takes another path, as a property whose change slot writes to the controller.
 */
#include "kvostd/core/scan_head_core.h"

#include "kvostd/controller/scanhead_accessor.h"
#include "kvostd/core/com_core.h"
#include "kvostd/core/scan_head_core_impl.h"

namespace kelvora::kvostd::core {

namespace {

// Applied to reads and writes alike: 1 and 2 pass, while 7 or -1 becomes 0, so setting an unknown
// unit sends 0 to the controller.
scan_head_core::deflection_unit known_unit(int unit) {
    return unit == 1 || unit == 2 ? unit : 0;
}

}  // namespace

scan_head_core::scan_head_core(com_core& com)
    : core_module_base("scan_head_core"), impl_(std::make_unique<scan_head_core_impl>(com.scanhead())) {}

// Defaulted here because the unique_ptr needs the complete implementation type to delete it, and
// the header only declares that type.
scan_head_core::~scan_head_core() = default;

double scan_head_core::calibration_signal_max(int id) {
    return impl_->scanhead().calibration_signal_max(id);
}
// For signals 0 and 1 this changes the scanner's reach, which the positioning core computes as
// offset plus maximum.
void scan_head_core::calibration_signal_max(int id, double value) {
    impl_->scanhead().calibration_signal_max(id, value);
}
double scan_head_core::calibration_signal_offset(int id) {
    return impl_->scanhead().calibration_signal_offset(id);
}
void scan_head_core::calibration_signal_offset(int id, double value) {
    impl_->scanhead().calibration_signal_offset(id, value);
}
std::string scan_head_core::calibration_signal_name(int id) {
    return impl_->scanhead().calibration_signal_name(id);
}
void scan_head_core::calibration_signal_name(int id, const std::string& name) {
    impl_->scanhead().calibration_signal_name(id, name);
}
std::string scan_head_core::calibration_signal_unit(int id) {
    return impl_->scanhead().calibration_signal_unit(id);
}
void scan_head_core::calibration_signal_unit(int id, const std::string& unit) {
    impl_->scanhead().calibration_signal_unit(id, unit);
}

double scan_head_core::current_deflection() {
    return impl_->scanhead().current_deflection();
}
void scan_head_core::current_deflection(double value) {
    impl_->scanhead().current_deflection(value);
}
double scan_head_core::deflection_z_compensation() {
    return impl_->scanhead().current_deflection_z_compensation();
}
void scan_head_core::deflection_z_compensation(double value) {
    impl_->scanhead().current_deflection_z_compensation(value);
}
double scan_head_core::spring_constant() {
    return impl_->scanhead().spring_constant();
}
void scan_head_core::spring_constant(double value) {
    impl_->scanhead().spring_constant(value);
}

scan_head_core::deflection_unit scan_head_core::detector_unit() {
    return known_unit(impl_->scanhead().deflection_unit_mode());
}
void scan_head_core::detector_unit(deflection_unit unit) {
    impl_->scanhead().deflection_unit_mode(known_unit(unit));
}

bool scan_head_core::inverted_user_output2() {
    return impl_->scanhead().inverted_user_output_2();
}
void scan_head_core::inverted_user_output2(bool on) {
    impl_->scanhead().inverted_user_output_2(on);
}

bool scan_head_core::z_compensation_calibration_running() {
    return impl_->scanhead().is_deflection_z_comp_calibration_running();
}
double scan_head_core::z_compensation_calibration_result() {
    return impl_->scanhead().deflection_z_comp_calibration_result();
}
// Only triggers the calibration; its progress and its result are fetched by the two separate calls
// above.
void scan_head_core::start_z_compensation_calibration() {
    impl_->scanhead().trigger_deflection_z_comp_calibration();
}
void scan_head_core::adjust_detector_normal_offset() {
    impl_->scanhead().adjust_detector_normal_offset();
}

scan_head_core::detector_status_record scan_head_core::detector_status() {
    const auto data = impl_->scanhead().detector_status();
    // The record is filled by position and its four fields are all doubles, so a changed field
    // order would swap values without a compile error.
    return {data.detector_lateral_pos, data.detector_normal_pos, data.detector_normal_offset, data.laser_power};
}

// Tests for one bad status only, so every other value the accessor returns counts as fine.
bool scan_head_core::sensor_ok() {
    return impl_->scanhead().afm_sensor_status() != controller::scanhead_accessor::sensor_status::status_1;
}

bool scan_head_core::is_laser_controllable() { return impl_->scanhead().is_laser_controllable(); }

// The reference points into the implementation object and must not be used after the core is
// destroyed.
scan_head_core::laser_property& scan_head_core::laser_on() {
    return impl_->laser_on();
}

}  // namespace kelvora::kvostd::core
