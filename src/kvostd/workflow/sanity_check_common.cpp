/*
 * Formats numbers for the checks' log messages with a decimal point under any process locale:
 * 0.1234567 becomes 0.123457.
 */
#include "kvostd/workflow/sanity_check_common.h"

#include <locale>
#include <sstream>

namespace kelvora::kvostd::workflow::sanity_check_common {

std::string stream_text(double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << value;
    return text.str();
}

}  // namespace kelvora::kvostd::workflow::sanity_check_common
