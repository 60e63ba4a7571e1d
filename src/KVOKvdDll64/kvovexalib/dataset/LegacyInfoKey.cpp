/*
 * Maps the info key names of old files to the present ones by a single lookup in a constant table.
 */
#include "kvovexalib/dataset/LegacyInfoKey.h"

#include <map>

#include "kvostdlib/string/TextTools.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

// Old keys in lower case.
const std::map<std::string, std::string> kLegacyInfoKeys = {
    {"offsetx", "X-Pos"},        {"offsety", "Y-Pos"},
    {"offsetz", "Z-Plane"},      {"slopex", "X-Slope"},
    {"slopey", "Y-Slope"},       {"scansize", "Image size"},
    {"scantime", "Time/Line"},   {"xoffset", "X-Pos"},
    {"yoffset", "Y-Pos"},        {"zoffset", "Z-Plane"},
    {"xslope", "X-Slope"},       {"yslope", "Y-Slope"},
    {"scanrange", "Image size"}, {"tip potential", "Tip voltage"},
    {"z-pos", "Z-Plane"},
};

}  // namespace

std::string TranslateLegacyInfoKey(const std::string& key) {
    // Only the argument is lowered, so a table key containing a capital would never be found.
    // "ScanRange" finds "scanrange" and gives "Image size"; an unlisted key returns with its own
    // case.
    const auto found = kLegacyInfoKeys.find(kvostdlib::string::ToLower(key));
    return found == kLegacyInfoKeys.end() ? key : found->second;
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
