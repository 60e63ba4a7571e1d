#pragma once

// The illumination of the controller's video as the camera views see it: a
// thin front over the illumination accessor, so that every device handed
// out acts on the same controller value. The device does not own the
// accessor and must not outlive the COM core that holds it. No lock: each
// call goes straight to the accessor, which blocks until the controller has
// answered.

#include "kvostd/illumination/illumination_accessor.h"

namespace kelvora::kvostd::illumination {

class device {
public:
    explicit device(illumination_accessor* accessor);
    virtual ~device();

    void illumination(int value);
    int illumination();

private:
    illumination_accessor* accessor_;
};

}  // namespace kelvora::kvostd::illumination
