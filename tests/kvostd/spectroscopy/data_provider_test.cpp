/*
 * Checks that a data_provider binds to the data_provider_xy handed to set_source and is cut off
 * from it when destroyed. Writing a curve into the data_set makes the source emit curve_changed_,
 * and the slot in counting_provider raises a counter that the test owns.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "kvostd/spectroscopy/data_provider.h"
#include "kvostd/spectroscopy/data_provider_xy.h"
#include "kvostd/spectroscopy/data_set.h"

namespace {

using namespace kelvora::kvostd::spectroscopy;
using phase = data_set::phase;
using signal = data_set::signal;

// Counts the changed curves of its source.
class counting_provider : public data_provider {
public:
    explicit counting_provider(int& count) : count_(count) {}

    void recalculate(phase, signal, const std::string&, void*) override {}

    void connect_source(data_provider_xy& source) override {
        connections_.add(source.curve_changed_.connect(
            [this](std::size_t, const auto&, const auto&, const auto&, const auto&) { ++count_; }));
    }

    const data_provider_xy* source() const { return source_; }

private:
    // A reference into the test, so the tally can still be read after the provider is gone.
    int& count_;
};

void write_curve(data_set& set, std::size_t line) {
    // Deflection goes first: the source publishes when the z position completes the pair, so one
    // call gives one emission.
    for (signal s : {signal::deflection, signal::z_position}) {
        set.set_raw_line(line, phase::forward, s, {-5, 3, 9, 1}, false);
        set.set_line_scaling(line, phase::forward, s, {0.0, 1.0, {}}, true);
    }
}

TEST(DataProvider, BindsToItsSourceAndLetsGoOfItWhenDestroyed) {
    data_set set;
    set.resize(2);
    data_provider_xy source(set);
    source.add_x_channel({phase::forward, signal::z_position});
    source.add_y_channel({phase::forward, signal::deflection});
    int count = 0;
    {
        counting_provider provider(count);
        EXPECT_EQ(provider.source(), nullptr);
        provider.set_source(source);
        EXPECT_EQ(provider.source(), &source);
        write_curve(set, 0);
        EXPECT_EQ(count, 1);
    }
    write_curve(set, 1);
    EXPECT_EQ(count, 1);
}

}  // namespace
