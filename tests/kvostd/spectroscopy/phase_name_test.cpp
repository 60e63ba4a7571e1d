/*
 * Checks the text phase_name returns for each of the four phases, and that a value outside them
 * gives an empty text instead of an error.
 */
#include <gtest/gtest.h>

#include "kvostd/spectroscopy/phase_name.h"

namespace {

using kelvora::kvostd::spectroscopy::data_set;
using kelvora::kvostd::spectroscopy::phase_name;

TEST(PhaseNameTest, NamesTheFourPhasesAndNothingElse) {
    EXPECT_EQ(phase_name(data_set::phase::forward), "Forward");
    EXPECT_EQ(phase_name(data_set::phase::backward), "Backward");
    EXPECT_EQ(phase_name(data_set::phase::forward_pause), "Forward Pause");
    EXPECT_EQ(phase_name(data_set::phase::backward_pause), "Backward Pause");
    EXPECT_EQ(phase_name(static_cast<data_set::phase>(4)), "");
}

}  // namespace
