#pragma once

// The imaging core: owns the scan geometry of the controller's scan object,
// the scan centre (which shifts the piezo scanner, and with it the
// cantilever over the sample) and the scan size.
//
// Callers set the properties with notification. A centre change runs
// through a small state machine: when the controller is idle it is applied,
// and the core stays busy until the controller reports the scanner done, so
// that a caller waits for idle() before it goes on. A change made while the
// core is busy is kept in the property but not applied. The scan size goes
// to the controller at once.
//
// The state signal carries 0 (idle) or 1 (busy) and is emitted on the
// core's worker. Destroying the core while a centre change runs stops the
// scan.

#include <cstdint>
#include <memory>
#include <string>

#include "kvostd/app_framework/core_module_base.h"
#include "kvostd/util/sci_property_base.h"
#include "kvostd/util/sci_property_element_unit.h"
#include "kvostd/util/sci_property_element_value.h"
#include "tolvo/sigslot_orderedslots.h"

namespace kelvora::kvostd::core {

class com_core;
class imaging_core_impl;

// Lengths in metres, 0 at first.
struct imaging_core_properties {
    using length = util::sci_property_base<util::sci_property_element_value<double>,
                                           util::sci_property_element_unit<std::string>>;

    length offset_x{0.0, std::string("m")};
    length offset_y{0.0, std::string("m")};
    length image_width{0.0, std::string("m")};
    length image_height{0.0, std::string("m")};
};

class imaging_core final : public app_framework::core_module_base<imaging_core> {
public:
    using state_signal = tolvo::sigslot_orderedslots::signal<void(std::int32_t)>;

    // No controller access here.
    explicit imaging_core(com_core& com);
    ~imaging_core() override;

    bool idle() const;
    imaging_core_properties& properties();
    state_signal& state_changed();

private:
    // Shared with the slots the core leaves on the imaging accessor, which
    // may run after the core is gone.
    std::shared_ptr<imaging_core_impl> impl_;
};

}  // namespace kelvora::kvostd::core
