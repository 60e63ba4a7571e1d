/*
 * Passes illumination values and the start and shutdown commands to the controller's video object,
 * each in one com_access call. Writing widens the int to a double, and reading goes through
 * to_illumination(), which brings the double back into int range.
 */
#include "kvoqt/com/video.h"

#include <cmath>
#include <limits>

namespace kelvora::kvoqt::com {

video::video(com_client_qt* client) : accessor_helper(client) {}

int video::to_illumination(double value) {
    // Converting NaN or an out-of-range double to int is undefined.
    if (std::isnan(value)) return 0;
    constexpr double lowest = std::numeric_limits<int>::min();
    constexpr double highest = std::numeric_limits<int>::max();
    // The limits are handled before the cast, which also catches both infinities. What remains is
    // cast safely within range: 2.9 gives 2 and -2.9 gives -2.
    if (value <= lowest) return std::numeric_limits<int>::min();
    if (value >= highest) return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

void video::start() {
    com_access<void>([](com_client_qt& c) { invoke<void>(*c.video(), "Start()"); });
}

void video::shutdown() {
    com_access<void>([](com_client_qt& c) { invoke<void>(*c.video(), "Shutdown()"); });
}

void video::do_illumination(int value) {
    com_access<void>([value](com_client_qt& c) {
        write_property(*c.video(), "Illumination", QVariant(static_cast<double>(value)));
    });
}

int video::do_illumination() {
    return com_access<int>(
        [](com_client_qt& c) { return to_illumination(read_property<double>(*c.video(), "Illumination")); });
}

}  // namespace kelvora::kvoqt::com
