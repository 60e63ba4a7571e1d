/*
 * Adds an extension only where std::filesystem finds none: "run." already has one, while ".run"
 * becomes ".run.param".
 */
#include "kvostd/util/path_with_default_extension.h"

namespace kelvora::kvostd::util {

std::filesystem::path path_with_default_extension(const std::filesystem::path& path, const std::string& extension) {
    if (path.has_extension()) return path;
    auto completed = path;
    completed.replace_extension(extension);
    return completed;
}

}  // namespace kelvora::kvostd::util
