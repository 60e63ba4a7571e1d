#pragma once

// The one SI prefix for all tick labels of an axis, chosen so that the shown
// mantissas stay between 0.1 and 100: 250 reads 0.25 k, 0.025 reads 25 m.
//
// Every value votes for the engineering exponent of its decade, moved one
// step further out when its decade is two above (or below) it; zero and
// non-finite values vote for no prefix. Most votes win; of equal counts the
// exponent that reached the count first. No values, no prefix.

#include <QVector>

#include <vector>

#include "kvostd/util/unit_prefix.h"

namespace kelvora::kvoqt::plot {

kvostd::util::up::unit_prefix common_prefix(const QVector<double>& values);
kvostd::util::up::unit_prefix common_prefix(const std::vector<double>& values);

}  // namespace kelvora::kvoqt::plot
