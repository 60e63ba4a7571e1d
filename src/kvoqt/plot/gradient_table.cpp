/*
 * Provides the named colour gradients for plots as one shared table. build() takes the presets of
 * QCustomPlot and adds gradients that own_gradient() makes from lists of stops. gradient_table()
 * runs build() on the first call and returns the same map from then on.
 */
#include "kvoqt/plot/gradient_table.h"

#include <vector>

namespace kelvora::kvoqt::plot::details {

namespace {

// One colour at a place along the gradient. The position and the three channels are fractions from
// 0 to 1, as setColorStopAt() and the QColor setters expect.
struct stop {
    double position;
    double red, green, blue;
};

QCPColorGradient own_gradient(const std::vector<stop>& stops, QCPColorGradient::ColorInterpolation interpolation) {
    // A default gradient has no stops, so the result holds just those given. Two stops at the same
    // position would leave the later one.
    QCPColorGradient gradient;
    for (const stop& s : stops) {
        QColor colour;
        colour.setRedF(s.red);
        colour.setGreenF(s.green);
        colour.setBlueF(s.blue);
        gradient.setColorStopAt(s.position, colour);
    }
    gradient.setColorInterpolation(interpolation);
    return gradient;
}

// Black through brown and ochre to pale yellow.
const std::vector<stop> gold_stops = {
    {0.0, 0.0, 0.0, 0.0},
    {1.0 / 3.0, 0.345098, 0.109804, 0.0},
    {2.0 / 3.0, 0.737255, 0.501961, 0.0},
    {1.0, 0.988235, 0.988235, 0.501961},
};

std::map<std::string, QCPColorGradient> build() {
    std::map<std::string, QCPColorGradient> table = {
        {"Grayscale", QCPColorGradient(QCPColorGradient::gpGrayscale)},
        {"Hot", QCPColorGradient(QCPColorGradient::gpHot)},
        {"Cold", QCPColorGradient(QCPColorGradient::gpCold)},
        {"Night", QCPColorGradient(QCPColorGradient::gpNight)},
        {"Candy", QCPColorGradient(QCPColorGradient::gpCandy)},
        {"Geography", QCPColorGradient(QCPColorGradient::gpGeography)},
        {"Ion", QCPColorGradient(QCPColorGradient::gpIon)},
        {"Thermal", QCPColorGradient(QCPColorGradient::gpThermal)},
        {"Polar", QCPColorGradient(QCPColorGradient::gpPolar)},
        {"Spectrum", QCPColorGradient(QCPColorGradient::gpSpectrum)},
        {"Jet", QCPColorGradient(QCPColorGradient::gpJet)},
        {"Hues", QCPColorGradient(QCPColorGradient::gpHues)},
    };
    // Gold and Bronze share their stops and differ in how colours between them are mixed. In RGB,
    // position 0.5 lies midway between the stops at 1/3 and 2/3, so Gold's red is about 0.541, the
    // mean of 0.345 and 0.737. Changing gold_stops changes both.
    table.emplace("Gold", own_gradient(gold_stops, QCPColorGradient::ciRGB));
    table.emplace("Bronze", own_gradient(gold_stops, QCPColorGradient::ciHSV));
    // emplace() leaves an existing entry as it is, so a new gradient needs a name not yet in the
    // table.
    table.emplace("Rust", own_gradient(
                              {
                                  {0.0, 0.0, 0.0, 0.0},
                                  {0.286765, 0.5, 0.26634, 0.009804},
                                  {0.430147, 0.785, 0.480598, 0.005131},
                                  {0.573529, 1.0, 0.652, 0.0},
                                  {0.714052, 1.0, 0.803444, 0.268},
                                  {0.854575, 1.0, 1.0, 0.709804},
                                  {1.0, 1.0, 1.0, 1.0},
                              },
                              QCPColorGradient::ciRGB));
    return table;
}

}  // namespace

const std::map<std::string, QCPColorGradient>& gradient_table() {
    // A local static is initialised once, even with several threads calling, and lives until the
    // program ends, so callers may keep the reference. Iteration follows the sorted names, with
    // Bronze first, not the order in build().
    static const std::map<std::string, QCPColorGradient> table = build();
    return table;
}

}  // namespace kelvora::kvoqt::plot::details
