#pragma once

// The handle through which devices, workflows, views and the camera core use
// a lens. Copies share the lens; the lens lives as long as its last handle.
// An empty handle answers like a lens without corrections: name "default",
// the nil uid, correction off, and frames pass unchanged.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "kvostd/camera/camera_lens_config.h"
#include "kvostd/camera/lens_correction.h"

namespace kelvora::kvostd::camera {

namespace lens {
class base;
}

class camera_lens {
public:
    camera_lens() = default;
    explicit camera_lens(std::shared_ptr<lens::base> lens);

    explicit operator bool() const { return static_cast<bool>(lens_); }

    const lens_uid& uid() const;
    std::string name() const;
    camera_lens_config description() const;
    std::vector<lens_correction> corrections() const;
    lens_correction current_correction() const;
    void update_correction(const lens_correction& correction);
    void select_correction(const lens_correction& correction);
    void select_correction(const lens_correction_uid& uid);
    void remove_correction(const lens_correction& correction);
    lens_correction new_correction(const lens_correction& correction) const;
    void correction_enabled(bool enabled);
    bool correction_enabled() const;
    void undistort(cv::Mat& frame);

    // The lens itself, for what the handle does not pass on; null when empty.
    const std::shared_ptr<lens::base>& get() const { return lens_; }

private:
    std::shared_ptr<lens::base> lens_;
};

}  // namespace kelvora::kvostd::camera
