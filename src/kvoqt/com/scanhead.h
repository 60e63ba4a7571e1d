#pragma once

// The scan-head accessor on the controller's "ScanHead" object. Every
// operation is one access by the accessor call pattern; three take several
// steps in their one task:
// - cantilever: "CantileverByGUID" gets the identifier as "{" + its upper-case
//   text + "}", then "CurrentSpringConst" the spring constant;
// - afm_sensor_status: trigger, settle, then ask for valid data every
//   sensor_poll, at most sensor_validity_queries times (a warning when it
//   never is), then read the code;
// - detector_status: trigger, settle, ask once, then up to 20 times sleep
//   detector_poll and ask again (not after the last sleep), then read the
//   four values whether or not they were reported valid.
// The waits run on the COM thread, so every other access waits behind them.

#include <string>

#include "kvoqt/com/accessor_helper.h"
#include "kvostd/controller/scanhead_accessor.h"

namespace kelvora::kvoqt::com {

class scanhead : public kvostd::controller::scanhead_accessor, public accessor_helper {
public:
    explicit scanhead(com_client_qt* client);

    static constexpr int sensor_validity_queries = 80;
    static constexpr int detector_validity_polls = 20;

    static sensor_status status_for(int code);
    // "{ABCDEF01-2345-6789-ABCD-EF0123456789}"
    static std::string identifier_text(const boost::uuids::uuid& uuid);

protected:
    sensor_status do_afm_sensor_status() override;
    detector_status_data do_detector_status() override;
    void do_deflection_unit_mode(int mode) override;
    int do_deflection_unit_mode() override;
    void do_cantilever(const kvostd::controller::cantilever_type& cantilever) override;
    void do_current_deflection(double value) override;
    double do_current_deflection() override;
    void do_current_spring_const(double value) override;
    double do_current_spring_const() override;
    void do_current_deflection_z_compensation(double value) override;
    double do_current_deflection_z_compensation() override;
    void do_adjust_detector_normal_offset() override;
    void do_trigger_deflection_z_comp_calibration() override;
    bool do_is_deflection_z_comp_calibration_running() override;
    double do_deflection_z_comp_calibration_result() override;
    double do_spring_constant() override;
    void do_spring_constant(double value) override;
    void do_calibration_signal_max(int signal_id, double value) override;
    double do_calibration_signal_max(int signal_id) override;
    void do_calibration_signal_name(int signal_id, const std::string& name) override;
    std::string do_calibration_signal_name(int signal_id) override;
    void do_calibration_signal_offset(int signal_id, double value) override;
    double do_calibration_signal_offset(int signal_id) override;
    void do_calibration_signal_unit(int signal_id, const std::string& unit) override;
    std::string do_calibration_signal_unit(int signal_id) override;
    void do_inverted_user_output_1(bool on) override;
    bool do_inverted_user_output_1() override;
    void do_inverted_user_output_2(bool on) override;
    bool do_inverted_user_output_2() override;
    bool do_is_laser_controllable() override;
    bool do_laser_on() override;
    void do_laser_on(bool on) override;

private:
    template <class Value>
    Value read(const char* property);
    void write(const char* property, const QVariant& value);
    void call(const char* signature);
    // A method of one int argument: Set… drops its bool, Get… answers.
    template <class Result, class Argument>
    Result call(const char* signature, int signal_id, const Argument& argument);
    template <class Result>
    Result call(const char* signature, int signal_id);
};

}  // namespace kelvora::kvoqt::com
