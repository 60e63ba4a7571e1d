#pragma once

// Present names of info keys that older programs wrote under other names
// ("scansize" is now "Image size"). Flat info sections of old files are read
// through this table so that their items carry today's names.
//
// Old keys compare ignoring ASCII case. The table is made when the library is
// loaded and only read afterwards, so lookups need no lock.

#include <string>

namespace kelvora {
namespace kvovexalib {
namespace dataset {

// The present name of an old key; any other key unchanged.
std::string TranslateLegacyInfoKey(const std::string& key);

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
