#include <gtest/gtest.h>

#include "kvostdlib/util/NoMappingException.h"
#include "kvovexalib/dataset/ViewSettings.h"

namespace {

using kelvora::kvostdlib::util::CNoMappingException;
using namespace kelvora::kvovexalib::dataset;

// Every number of the range maps both ways; the numbers just outside it are
// refused in both directions.
template <class E, class Mapper>
void ExpectIdentityOn(const Mapper& mapper, int last) {
    for (int k = 0; k <= last; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(mapper.map(k), E{k});
        EXPECT_EQ(mapper.map(E{k}), k);
    }
    for (int k : {-1, last + 1}) {
        SCOPED_TRACE(k);
        EXPECT_THROW(mapper.map(k), CNoMappingException);
        EXPECT_THROW(mapper.map(E{k}), CNoMappingException);
    }
}

TEST(ViewSettingsTest, MappersAreIdentitiesOnTheirRanges) {
    ExpectIdentityOn<DataViewID>(DataViewIdMapper(), 6);
    ExpectIdentityOn<ViewMode>(ViewModeMapper(), 1);
    ExpectIdentityOn<GraphMode>(GraphModeMapper(), 2);
}

}  // namespace
