/*
 * Checks MoveElement, which takes one element out of a container and puts it back at another
 * index, shifting those between by one place. The tests cover both directions, elements that can
 * be moved but not copied, and indexes that must be refused before anything moves.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvostdlib/util/MoveElement.h"

namespace {

using kelvora::kvostdlib::util::MoveElement;

TEST(MoveElementTest, RotatesTheRangeBetweenTheTwoPlaces) {
    struct Case {
        std::uint64_t from;
        std::uint64_t to;
        std::string expected;
    };
    // `to` is the element's index afterwards: 1 to 3 takes 'b' out and sets it behind 'd', giving
    // "acdbe".
    const Case cases[] = {
        {0, 4, "bcdea"}, {4, 0, "eabcd"}, {1, 3, "acdbe"}, {3, 1, "adbce"},
        {2, 2, "abcde"}, {0, 1, "bacde"}, {4, 3, "abced"},
    };
    for (const Case& c : cases) {
        std::string text = "abcde";
        MoveElement(text, c.from, c.to);
        EXPECT_EQ(text, c.expected) << c.from << " -> " << c.to;
    }
}

TEST(MoveElementTest, MovesOwnedElementsWithoutMovingWhatTheyOwn) {
    std::vector<std::unique_ptr<int>> values;
    for (int i = 0; i < 3; ++i) values.push_back(std::make_unique<int>(i));
    const int* first = values[0].get();
    MoveElement(values, 0, 2);
    EXPECT_EQ(values[2].get(), first);
    EXPECT_EQ(*values[0], 1);
    EXPECT_EQ(*values[1], 2);
}

TEST(MoveElementTest, RefusesIndexesOutsideTheContainerAndChangesNothing) {
    struct Case {
        std::uint64_t from;
        std::uint64_t to;
        const char* text;
    };
    // The source is checked first, so 3 to 3 reports the source and equal indexes get no shortcut.
    // UINT64_MAX would wrap to 0 if the check added one to it.
    const Case cases[] = {
        {3, 0, "Source index out of range"},
        {3, 3, "Source index out of range"},
        {0, 3, "Destinatin index out of range"},
        {0, UINT64_MAX, "Destinatin index out of range"},
    };
    for (const Case& c : cases) {
        std::vector<int> values{1, 2, 3};
        try {
            MoveElement(values, c.from, c.to);
            ADD_FAILURE() << "no failure for " << c.from << " -> " << c.to;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
        EXPECT_EQ(values, (std::vector<int>{1, 2, 3}));
    }
    // An empty container has no valid index, so even 0 to 0 throws.
    std::vector<int> empty;
    EXPECT_THROW(MoveElement(empty, 0, 0), std::out_of_range);
}

}  // namespace
