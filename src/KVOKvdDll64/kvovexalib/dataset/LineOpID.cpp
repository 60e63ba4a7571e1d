/*
 * Holds the one table pairing operation keys with their integers; a new enumerator needs its own
 * row here to be convertible.
 */
#include "kvovexalib/dataset/LineOpID.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

const kvostdlib::util::BiMapper<LineOpID, int>& LineOpIdMapper() {
    static const kvostdlib::util::BiMapper<LineOpID, int> mapper{
        {LineOpID::Raw, 0},  {LineOpID::Avg, 1},     {LineOpID::Plain, 2},
        {LineOpID::Diff, 3}, {LineOpID::Parable, 4}, {LineOpID::PolyFit4, 5},
    };
    return mapper;
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
