#pragma once

// Title lines of the info groups in a file's header.
//
// The file keeps all flat info groups in one section; each group begins with
// a line whose key is "-- " + name + " --". Readers recognise a title by its
// first three characters only, and strip three characters from each end.

#include <string>

namespace kelvora {
namespace kvovexalib {
namespace dataset {

// At least three characters and beginning with "-- ".
bool IsLegacyInfoTitle(const std::string& text);

// "-- " + name + " --".
std::string MakeLegacyInfoTitle(const std::string& name);

// The text without its first and its last three characters (UTF-8, a
// character whole); a text of three to five characters gives what follows
// its first three, a shorter one nothing.
std::string StripLegacyInfoTitle(const std::string& text);

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
