#pragma once

// The controller system accessor on the controller's "System" object, and on
// its "OperatingMode" object for the operating mode. Every operation is one
// property access by the accessor call pattern; the two enumerations are
// mapped to the controller's numbers, anything unknown to `air` or mode 0.

#include "kvoqt/com/accessor_helper.h"
#include "kvostd/controller/controller_accessor.h"

namespace kelvora::kvoqt::com {

class system : public kvostd::controller::controller_accessor, public accessor_helper {
public:
    explicit system(com_client_qt* client);

protected:
    void do_measurement_environment(environment_type environment) override;
    environment_type do_measurement_environment() override;
    void do_system_health_state(int state) override;
    int do_system_health_state() override;
    void do_system_state(int state) override;
    int do_system_state() override;
    void do_system_state_idle_dac1_mode(int mode) override;
    int do_system_state_idle_dac1_mode() override;
    void do_system_state_idle_xy_axis_mode(int mode) override;
    int do_system_state_idle_xy_axis_mode() override;
    void do_system_state_idle_z_axis_mode(int mode) override;
    int do_system_state_idle_z_axis_mode() override;
    void do_system_state_idle_z_axis_value(double value) override;
    double do_system_state_idle_z_axis_value() override;
    void do_operating_mode(operating_mode_type mode) override;

private:
    template <class Value>
    Value read(const char* property);
    void write(const char* property, const QVariant& value);
};

}  // namespace kelvora::kvoqt::com
