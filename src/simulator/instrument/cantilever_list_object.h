#pragma once

// The simulated controller's `CantileverList`: the entries of the
// calibration side's list (four by default; tests may replace it). Property
// numbers as calibration_side.h lists them; an index or a property number
// outside the list is refused.

#include <memory>

#include "simulator/instrument/sim_object.h"

namespace kelvora::simulator::instrument {

class cantilever_list_object final : public sim_object {
public:
    explicit cantilever_list_object(std::shared_ptr<controller_server> server);

private:
    ~cantilever_list_object() override = default;
};

}  // namespace kelvora::simulator::instrument
