/*
 * Picks one unit prefix for a set of numbers by majority. engineering_exponent() turns a value
 * into a multiple of three, vote() counts these in a single pass, and the winner is looked up as a
 * prefix; both overloads share that template.
 */
#include "kvoqt/plot/common_prefix.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

namespace kelvora::kvoqt::plot {

namespace up = kvostd::util::up;

namespace {

// The vote of values without a decade; no exponent can take this key.
constexpr int no_decade = INT_MIN;

int engineering_exponent(double value) {
    if (value == 0.0 || !std::isfinite(value)) return no_decade;
    const int e = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    // Integer division rounds toward zero, so decade 5 gives 3 and -4 gives -3. Two decades off
    // moves outward: 250000 has decade 5, goes from 3 to 6 and reads 0.25 M.
    int m = e / 3 * 3;
    if (std::abs(e) - std::abs(m) == 2) m += e > 0 ? 3 : -3;
    return m;
}

template <class Values>
up::unit_prefix vote(const Values& values) {
    std::unordered_map<int, int> votes;
    int winner = no_decade;
    int winner_votes = 0;
    for (double value : values) {
        const int key = engineering_exponent(value);
        const int count = ++votes[key];
        // The strict comparison keeps the earlier leader on a tie. For 5, 2000, 3000, 7 the
        // exponent 3 reaches two votes first and wins over 0.
        if (count > winner_votes) {
            winner = key;
            winner_votes = count;
        }
    }
    if (winner == no_decade) return up::none;
    return up::prefix_from_exponent(winner);
}

}  // namespace

up::unit_prefix common_prefix(const QVector<double>& values) { return vote(values); }

up::unit_prefix common_prefix(const std::vector<double>& values) { return vote(values); }

}  // namespace kelvora::kvoqt::plot
