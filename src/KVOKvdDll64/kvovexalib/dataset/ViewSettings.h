#pragma once

// The view settings a kvd header stores for each view of its view set: the
// kind of view ("ViewTyp"), its mode and its graph mode.
//
// The library keeps these numbers as the program that displayed the file
// wrote them and gives them no meaning of its own, so the enumerations name
// only their ranges. Numbers from a file arrive through the mappers, which
// refuse anything outside 0 to 6, 0 to 1 and 0 to 2 with CNoMappingException.

#include "kvostdlib/util/BiMapper.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

enum class DataViewID : int { First = 0, Last = 6 };
enum class ViewMode : int { First = 0, Last = 1 };
enum class GraphMode : int { First = 0, Last = 2 };

// Identities on the ranges above; built once, on first use, and only read after.
const kvostdlib::util::BiMapper<DataViewID, int>& DataViewIdMapper();
const kvostdlib::util::BiMapper<ViewMode, int>& ViewModeMapper();
const kvostdlib::util::BiMapper<GraphMode, int>& GraphModeMapper();

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
