#pragma once

// The illumination device's road to the illumination of the controller
// software's video, in the controller's own scale. Operations block until
// the controller has answered; while it is not connected the getter gives 0
// and the setter changes nothing.

namespace kelvora::kvostd::illumination {

class illumination_accessor {
public:
    virtual ~illumination_accessor() = default;

    void illumination(int value) { do_illumination(value); }
    int illumination() { return do_illumination(); }

protected:
    virtual void do_illumination(int value) = 0;
    virtual int do_illumination() = 0;
};

}  // namespace kelvora::kvostd::illumination
