#include "main/instrument.h"

#include <cstdlib>
#include <string_view>

#include "kvostd/util/log.h"

namespace kelvora::my_ozu::main {

bool instrument_absent() {
    const char* choice = std::getenv("OZU_INSTRUMENT");
    return choice && std::string_view(choice) == "absent";
}

installed_instrument install_instrument() {
    installed_instrument installed;
    if (instrument_absent()) {
        kvostd::util::log(kvostd::util::log_level::info, "instrument_sim",
                          "Simulated instrument absent (OZU_INSTRUMENT=absent)");
        return installed;
    }
    installed.simulated = simulator::install_simulated_instrument();
    return installed;
}

}  // namespace kelvora::my_ozu::main
