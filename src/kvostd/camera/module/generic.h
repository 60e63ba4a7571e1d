#pragma once

#include "kvostd/camera/module/single_device_module.h"

namespace kelvora::kvostd::camera::module {

// "Generic camera module": any camera that is not one of the maker's, as one
// device::generic. Its device grabs on the capture tick, so the tick is
// always passed on (the tick is what opens a camera someone listens to).
// Discovery events prepare the device whatever camera they name; only its own
// path connects or disconnects it, and a new index is not taken over.
class generic final : public single_device_module {
public:
    explicit generic(const camera_info& info);
    ~generic() override;

protected:
    void do_frame_tick(unsigned rate) override;
    const std::string& do_name() const override;
    camera_module_category do_category() const override;
    camera_device do_camera(camera_device_category category) const override;
    void do_connect(const camera_info& info) override;
    void do_disconnect(const camera_info& info) override;
};

}  // namespace kelvora::kvostd::camera::module
