/*
 * Holds the tables that translate view settings between enumeration and file number. Each is a
 * function-local static, so its first call builds it, safely even when threads race, and the
 * returned reference stays good until static destruction.
 */
#include "kvovexalib/dataset/ViewSettings.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

const kvostdlib::util::BiMapper<DataViewID, int>& DataViewIdMapper() {
    // The values between First and Last have no enumerators, but the fixed underlying type int
    // makes them valid.
    static const kvostdlib::util::BiMapper<DataViewID, int> mapper{
        {DataViewID{0}, 0}, {DataViewID{1}, 1}, {DataViewID{2}, 2}, {DataViewID{3}, 3},
        {DataViewID{4}, 4}, {DataViewID{5}, 5}, {DataViewID{6}, 6},
    };
    return mapper;
}

const kvostdlib::util::BiMapper<ViewMode, int>& ViewModeMapper() {
    static const kvostdlib::util::BiMapper<ViewMode, int> mapper{{ViewMode{0}, 0}, {ViewMode{1}, 1}};
    return mapper;
}

const kvostdlib::util::BiMapper<GraphMode, int>& GraphModeMapper() {
    static const kvostdlib::util::BiMapper<GraphMode, int> mapper{
        {GraphMode{0}, 0}, {GraphMode{1}, 1}, {GraphMode{2}, 2}};
    return mapper;
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
