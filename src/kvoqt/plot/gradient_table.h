#pragma once

// The named colour gradients a height map can be drawn in: QCustomPlot's
// presets and three of our own ("Gold", its HSV twin "Bronze", and "Rust").
// Sorted by name, so a selector lists them alphabetically. Built on first use
// and never changed afterwards.

#include <map>
#include <string>

#include "kvoqt/plot/qcustomplot_include.h"

namespace kelvora::kvoqt::plot::details {

const std::map<std::string, QCPColorGradient>& gradient_table();

}  // namespace kelvora::kvoqt::plot::details
