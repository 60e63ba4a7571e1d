#include "kvovexalib/dataset/LegacyInfoTitle.h"

#include <cstddef>
#include <string_view>

#include "kvovexalib/dataset/PrefixedNumber.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

const std::string kOpening = "-- ";
const std::string kClosing = " --";

}  // namespace

bool IsLegacyInfoTitle(const std::string& text) {
    return text.compare(0, kOpening.size(), kOpening) == 0;
}

std::string MakeLegacyInfoTitle(const std::string& name) {
    return kOpening + name + kClosing;
}

std::string StripLegacyInfoTitle(const std::string& text) {
    // Characters, not bytes: a cut through a character would leave a name
    // that is not UTF-8, and one such name makes the whole saved header read
    // back in the old 8-bit code page.
    const std::size_t cut = kOpening.size();
    const std::size_t count = Utf8CharacterCount(text);
    if (count < cut) return std::string();
    const std::size_t kept = count < 2 * cut ? count - cut : count - 2 * cut;
    std::string_view rest = text;
    for (std::size_t i = 0; i < cut; ++i) rest.remove_prefix(FirstUtf8Character(rest).size());
    std::size_t length = 0;
    for (std::size_t i = 0; i < kept; ++i) length += FirstUtf8Character(rest.substr(length)).size();
    return std::string(rest.substr(0, length));
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
