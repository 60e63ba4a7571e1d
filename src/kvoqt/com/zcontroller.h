#pragma once

// The z-controller accessor on the controller's "ZController" object. Every
// operation is one property access by the accessor call pattern. Both
// enumerations are checked both ways: a value outside one is written as -1,
// and one read back outside it fails inside the access, so the error
// reaches the caller and the next read asks the controller again.

#include "kvoqt/com/accessor_helper.h"
#include "kvostd/controller/zcontroller_accessor.h"

namespace kelvora::kvoqt::com {

class zcontroller : public kvostd::controller::zcontroller_accessor, public accessor_helper {
public:
    explicit zcontroller(com_client_qt* client);

protected:
    void do_setpoint(double value) override;
    double do_setpoint() override;
    force_unit_mode_type do_setpoint_force_unit_mode() override;
    void do_setpoint_force_unit_mode(force_unit_mode_type mode) override;
    feedback_output_type do_z_feedback_output() override;
    void do_z_feedback_output(feedback_output_type output) override;

private:
    void write(const char* property, const QVariant& value);
};

}  // namespace kelvora::kvoqt::com
