#include "kvostd/util/kvo_throw.h"

#include <string>

#include "kvostd/util/log.h"

namespace kelvora::kvostd::util::detail {

void log_throw_site(const char* file, int line, const char* expression,
                    const boost::stacktrace::stacktrace& trace) noexcept {
    // A failure here must not replace the exception the caller is about to
    // throw, so logging problems are swallowed.
    try {
        std::string text = "Exception - ";
        text += file;
        text += ':';
        text += std::to_string(line);
        text += ' ';
        text += expression;
        text += '\n';
        text += boost::stacktrace::to_string(trace);
        log(log_level::error, "kvostd", text);
    } catch (...) {
    }
}

}  // namespace kelvora::kvostd::util::detail
