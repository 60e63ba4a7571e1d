#pragma once

// The cores' road to the controller's scan head: the selected cantilever and
// its spring constant, the deflection values, unit and z cross-talk
// compensation, the sensor and detector status, the calibration signals, the
// two user outputs and the laser.
//
// Operations block until the controller has answered; while it is not
// connected getters give 0, 0.0, false, an empty text, `status_other` or a
// zero detector record, and the other operations do nothing. Texts pass as
// UTF-8, up to their first NUL. The sensor and detector status wait on the
// controller for a while (up to about two seconds and 1.2 s) and hold every
// other controller access meanwhile.

#include <cstdint>
#include <string>

#include "kvostd/controller/cantilever_type.h"

namespace kelvora::kvostd::controller {

class scanhead_accessor {
public:
    // The controller's "AFMSensorStatus" codes 55, 52, 51 and 49, and any other.
    enum class sensor_status : std::int32_t {
        status_7 = 0,
        status_4 = 1,
        status_3 = 2,
        status_1 = 3,
        status_other = 4,
    };

    // In the controller's scale.
    struct detector_status_data {
        double detector_lateral_pos = 0.0;
        double detector_normal_pos = 0.0;
        double detector_normal_offset = 0.0;
        double laser_power = 0.0;

        bool operator==(const detector_status_data&) const = default;
    };

    virtual ~scanhead_accessor() = default;

    sensor_status afm_sensor_status() { return do_afm_sensor_status(); }
    detector_status_data detector_status() { return do_detector_status(); }
    void deflection_unit_mode(int mode) { do_deflection_unit_mode(mode); }
    int deflection_unit_mode() { return do_deflection_unit_mode(); }
    // Selects the list entry of the cantilever's identifier and sets its
    // spring constant.
    void cantilever(const cantilever_type& cantilever) { do_cantilever(cantilever); }
    void current_deflection(double value) { do_current_deflection(value); }
    double current_deflection() { return do_current_deflection(); }
    void current_spring_const(double value) { do_current_spring_const(value); }
    double current_spring_const() { return do_current_spring_const(); }
    void current_deflection_z_compensation(double value) { do_current_deflection_z_compensation(value); }
    double current_deflection_z_compensation() { return do_current_deflection_z_compensation(); }
    void adjust_detector_normal_offset() { do_adjust_detector_normal_offset(); }
    void trigger_deflection_z_comp_calibration() { do_trigger_deflection_z_comp_calibration(); }
    bool is_deflection_z_comp_calibration_running() { return do_is_deflection_z_comp_calibration_running(); }
    double deflection_z_comp_calibration_result() { return do_deflection_z_comp_calibration_result(); }
    // The same controller value as current_spring_const.
    double spring_constant() { return do_spring_constant(); }
    void spring_constant(double value) { do_spring_constant(value); }
    void calibration_signal_max(int signal_id, double value) { do_calibration_signal_max(signal_id, value); }
    double calibration_signal_max(int signal_id) { return do_calibration_signal_max(signal_id); }
    void calibration_signal_name(int signal_id, const std::string& name) { do_calibration_signal_name(signal_id, name); }
    std::string calibration_signal_name(int signal_id) { return do_calibration_signal_name(signal_id); }
    void calibration_signal_offset(int signal_id, double value) { do_calibration_signal_offset(signal_id, value); }
    double calibration_signal_offset(int signal_id) { return do_calibration_signal_offset(signal_id); }
    void calibration_signal_unit(int signal_id, const std::string& unit) { do_calibration_signal_unit(signal_id, unit); }
    std::string calibration_signal_unit(int signal_id) { return do_calibration_signal_unit(signal_id); }
    void inverted_user_output_1(bool on) { do_inverted_user_output_1(on); }
    bool inverted_user_output_1() { return do_inverted_user_output_1(); }
    void inverted_user_output_2(bool on) { do_inverted_user_output_2(on); }
    bool inverted_user_output_2() { return do_inverted_user_output_2(); }
    bool is_laser_controllable() { return do_is_laser_controllable(); }
    bool laser_on() { return do_laser_on(); }
    void laser_on(bool on) { do_laser_on(on); }

protected:
    virtual sensor_status do_afm_sensor_status() = 0;
    virtual detector_status_data do_detector_status() = 0;
    virtual void do_deflection_unit_mode(int mode) = 0;
    virtual int do_deflection_unit_mode() = 0;
    virtual void do_cantilever(const cantilever_type& cantilever) = 0;
    virtual void do_current_deflection(double value) = 0;
    virtual double do_current_deflection() = 0;
    virtual void do_current_spring_const(double value) = 0;
    virtual double do_current_spring_const() = 0;
    virtual void do_current_deflection_z_compensation(double value) = 0;
    virtual double do_current_deflection_z_compensation() = 0;
    virtual void do_adjust_detector_normal_offset() = 0;
    virtual void do_trigger_deflection_z_comp_calibration() = 0;
    virtual bool do_is_deflection_z_comp_calibration_running() = 0;
    virtual double do_deflection_z_comp_calibration_result() = 0;
    virtual double do_spring_constant() = 0;
    virtual void do_spring_constant(double value) = 0;
    virtual void do_calibration_signal_max(int signal_id, double value) = 0;
    virtual double do_calibration_signal_max(int signal_id) = 0;
    virtual void do_calibration_signal_name(int signal_id, const std::string& name) = 0;
    virtual std::string do_calibration_signal_name(int signal_id) = 0;
    virtual void do_calibration_signal_offset(int signal_id, double value) = 0;
    virtual double do_calibration_signal_offset(int signal_id) = 0;
    virtual void do_calibration_signal_unit(int signal_id, const std::string& unit) = 0;
    virtual std::string do_calibration_signal_unit(int signal_id) = 0;
    virtual void do_inverted_user_output_1(bool on) = 0;
    virtual bool do_inverted_user_output_1() = 0;
    virtual void do_inverted_user_output_2(bool on) = 0;
    virtual bool do_inverted_user_output_2() = 0;
    virtual bool do_is_laser_controllable() = 0;
    virtual bool do_laser_on() = 0;
    virtual void do_laser_on(bool on) = 0;
};

}  // namespace kelvora::kvostd::controller
