/*
 * Exercises a mapper that looks values up in both directions, using the line operation mapper and
 * a small local one. A failed lookup throws CNoMappingException with the std::out_of_range that
 * caused it nested inside. The helper turns that chain into one string, so a test needs a single
 * comparison.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>

#include "kvostdlib/util/BiMapper.h"
#include "kvovexalib/dataset/LineOpID.h"

namespace {

using kelvora::kvostdlib::util::BiMapper;
using kelvora::kvostdlib::util::CNoMappingException;
using kelvora::kvovexalib::dataset::LineOpID;
using kelvora::kvovexalib::dataset::LineOpIdMapper;

// The text of the nested exception a mapping failure carries.
template <class F>
std::string NestedTextOfMappingFailure(F lookup) {
    // Each step that can go wrong returns its own text in angle brackets, so a failed comparison
    // shows which link of the chain was missing.
    try {
        lookup();
    } catch (const CNoMappingException& e) {
        const boost::exception_ptr* nested = boost::get_error_info<boost::errinfo_nested_exception>(e);
        if (!nested) return "<no nested record>";
        try {
            boost::rethrow_exception(*nested);
        } catch (const std::out_of_range& inner) {
            return inner.what();
        } catch (...) {
            return "<nested is not out_of_range>";
        }
    }
    return "<no CNoMappingException>";
}

TEST(BiMapperTest, LineOperationKeysMapBothWays) {
    const auto& mapper = LineOpIdMapper();
    for (int key = 0; key <= 5; ++key) {
        // The argument type picks the direction: an int key gives a LineOpID, a LineOpID gives its
        // key.
        EXPECT_EQ(static_cast<int>(mapper.map(key)), key);
        EXPECT_EQ(mapper.map(static_cast<LineOpID>(key)), key);
    }
    EXPECT_EQ(mapper.map(3), LineOpID::Diff);
}

TEST(BiMapperTest, UnmappedValuesFailWithTheLookupErrorNested) {
    const auto& mapper = LineOpIdMapper();
    // The keys run from 0 to 5, so 6 and -1 are the nearest values outside at either end.
    EXPECT_EQ(NestedTextOfMappingFailure([&] { mapper.map(6); }), "invalid map<K, T> key");
    EXPECT_EQ(NestedTextOfMappingFailure([&] { mapper.map(-1); }), "invalid map<K, T> key");
    EXPECT_EQ(NestedTextOfMappingFailure([&] { mapper.map(static_cast<LineOpID>(7)); }), "invalid map<K, T> key");
}

TEST(BiMapperTest, FirstPairWinsInEachDirection) {
    enum class Colour { Red, Green, Blue };
    // Red appears twice: the first pair counts. 2 stands for Green and Blue:
    // the reverse map takes the smaller enumerator.
    const BiMapper<Colour, int> mapper{{Colour::Red, 1}, {Colour::Blue, 2}, {Colour::Red, 9}, {Colour::Green, 2}};
    EXPECT_EQ(mapper.map(Colour::Red), 1);
    EXPECT_EQ(mapper.map(Colour::Blue), 2);
    EXPECT_EQ(mapper.map(Colour::Green), 2);
    EXPECT_EQ(mapper.map(2), Colour::Green);
    EXPECT_EQ(mapper.map(1), Colour::Red);
    // {Red, 9} lost to {Red, 1} and is left out of the reverse direction too, so 9 has no mapping.
    EXPECT_EQ(NestedTextOfMappingFailure([&] { mapper.map(9); }), "invalid map<K, T> key");
}

}  // namespace
