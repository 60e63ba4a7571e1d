#include "application/build_identification.h"

namespace kelvora::my_ozu::application {

const std::string& version() {
    static const std::string text = "1.3.3.4";
    return text;
}

const std::string& git_branch() {
    static const std::string text = "HEAD";
    return text;
}

// git_commit() lives in the source generated at build time.

}  // namespace kelvora::my_ozu::application
