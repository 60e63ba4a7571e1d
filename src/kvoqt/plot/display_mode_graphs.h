#pragma once

// Which graphs of the force-curve plot a display mode shows, in drawing
// order:
//   0  forward and backward curves with their calculator curves  0, 1, 2, 3
//   1  forward curves only                                       0, 2
//   2  backward curves only                                      1, 3
// Graphs 0 and 1 hold the measured forward and backward curves, 2 and 3 the
// calculators' model curves of those. Built at program start, never changed.

#include <map>
#include <vector>

namespace kelvora::kvoqt::plot {

inline const std::map<int, std::vector<int>> display_mode_graphs{{0, {0, 1, 2, 3}}, {1, {0, 2}}, {2, {1, 3}}};

}  // namespace kelvora::kvoqt::plot
