#pragma once

// Completes a file name chosen by the user with a default extension: a name
// that already has an extension is kept as it is ("run.txt" stays), any
// other gets the extension, with a dot inserted when the extension lacks one
// ("run" with "param" or ".param" becomes "run.param").

#include <filesystem>
#include <string>

namespace kelvora::kvostd::util {

std::filesystem::path path_with_default_extension(const std::filesystem::path& path, const std::string& extension);

}  // namespace kelvora::kvostd::util
