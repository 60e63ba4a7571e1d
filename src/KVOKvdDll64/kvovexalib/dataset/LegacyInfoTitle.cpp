#include "kvovexalib/dataset/LegacyInfoTitle.h"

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
    const std::size_t cut = kOpening.size();
    if (text.size() < cut) return std::string();
    if (text.size() < 2 * cut) return text.substr(cut);
    return text.substr(cut, text.size() - 2 * cut);
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
