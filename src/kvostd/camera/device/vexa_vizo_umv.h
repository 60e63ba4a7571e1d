#pragma once

#include <memory>

#include "kvostd/camera/device/vizo_base.h"

namespace kelvora::kvostd::camera::device {

class vexa_vizo_umv final : public vizo_base {
public:
    explicit vexa_vizo_umv(const camera_info& info);
    ~vexa_vizo_umv() override;

protected:
    bool do_supports_lens_correction() override;
    // A 1920 x 1200 frame leaves as its centred 1600 x 1200 columns.
    void do_process_frame(cv::Mat& frame) override;
};

}  // namespace kelvora::kvostd::camera::device
