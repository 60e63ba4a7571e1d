#pragma once

// stream_text(parts...): the parts as a default-formatted output stream
// writes them one after the other (doubles with six significant digits,
// "1e-05", "-0.0075"), whatever the process locale: log lines that quote
// numbers this way read the same on every desktop.

#include <locale>
#include <sstream>
#include <string>

namespace kelvora::kvostd::util {

template <class... Parts>
std::string stream_text(const Parts&... parts) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    (text << ... << parts);
    return text.str();
}

}  // namespace kelvora::kvostd::util
