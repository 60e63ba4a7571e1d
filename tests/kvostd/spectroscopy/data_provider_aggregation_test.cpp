/*
 * Emits the scalar provider's signals by hand and records what the aggregation provider sends in
 * response. There is a histogram and an average for each of four phases and five scalar names, 40
 * calculators in all, and a notification reaches those that match its phase, signal and name.
 * Updates collect a value and recompute, line values only collect, a calculation start clears the
 * matching calculators and a reset clears all of them. The export tests take a separate path: they
 * hand over a histogram builder and must wait for the progress to go idle before they read the
 * file.
 */
#include "kvostd/spectroscopy/data_provider_aggregation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kvostd/app_framework/app_progress.h"
#include "kvostd/spectroscopy/calculator_to_aggregation_average.h"
#include "kvostd/spectroscopy/calculator_to_aggregation_histogram.h"
#include "kvostd/spectroscopy/data_provider_scalar.h"
#include "kvostd/spectroscopy/data_provider_xy.h"
#include "kvostd/spectroscopy/data_set.h"
#include "kvostd/spectroscopy/histogram_builder.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "support/logged_records.h"
#include "support/progress_watch.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace {

using kelvora::kvostd::spectroscopy::calculator_to_aggregation;
using kelvora::kvostd::spectroscopy::calculator_to_aggregation_average;
using kelvora::kvostd::spectroscopy::calculator_to_aggregation_histogram;
using kelvora::kvostd::spectroscopy::data_provider_aggregation;
using kelvora::kvostd::spectroscopy::data_provider_scalar;
using kelvora::kvostd::spectroscopy::data_provider_xy;
using kelvora::kvostd::spectroscopy::data_set;
using kelvora::kvostd::spectroscopy::histogram_builder;
using kelvora::kvostd::util::unit;
using ozu_test::progress_watch;
using phase = data_set::phase;
using signal = data_set::signal;
using average_record = calculator_to_aggregation_average::result_data_avg;
using histogram_record = calculator_to_aggregation_histogram::result_data_histogram;

// The order counts: the data-complete test expects the events of each phase in this sequence.
const std::vector<std::string> scalar_names = {"Minimum", "Slope", "Young's Modulus E", "Contact Point",
                                               "Indentation Depth"};

// One emission of the aggregation provider, with the record it carried and a
// copy of the record's values at that moment.
struct event {
    std::string kind;
    // Shares ownership of the calculator's live record, so later changes show through it, while
    // values below stays as it was at the emission. The tests on clearing rely on this difference.
    std::shared_ptr<const calculator_to_aggregation::result_data> record;
    std::vector<double> values;
    double mean = 0.0;
    double std_deviation = 0.0;
    unit value_unit{};
    phase p = phase::forward;
    signal s = signal::deflection;
    std::string calculator_name;
    std::string aggregation_name;
    void* context = nullptr;
};

// Both record types keep their values in a data_ member, but the base type does not offer it here,
// hence the casts. An unknown type is reported with ADD_FAILURE, since a fatal assertion cannot be
// used in a function that returns a value.
std::vector<double> values_of(const calculator_to_aggregation::result_data& r) {
    if (const auto* a = dynamic_cast<const average_record*>(&r)) return a->data_;
    if (const auto* h = dynamic_cast<const histogram_record*>(&r)) return h->data_;
    ADD_FAILURE() << "unexpected record type";
    return {};
}

// Connects to five signals and appends their emissions to one list, which preserves the order
// across signals. The slots capture this, so a recorder must stay at its address while it is
// connected.
class recorder {
public:
    explicit recorder(data_provider_aggregation& p) {
        connections_.push_back(p.aggregate_updated_.connect(result_slot("updated")));
        connections_.push_back(p.aggregate_line_value_.connect(result_slot("line")));
        connections_.push_back(p.aggregation_finished_.connect(result_slot("finished")));
        connections_.push_back(p.aggregates_reset_.connect([this] {
            event e;
            e.kind = "reset";
            events_.push_back(std::move(e));
        }));
        connections_.push_back(p.aggregation_started_.connect([this](phase ph, signal s, std::string name, void* c) {
            event e;
            e.kind = "started";
            e.p = ph;
            e.s = s;
            e.calculator_name = std::move(name);
            e.context = c;
            events_.push_back(std::move(e));
        }));
    }

    // Hands over the events since the previous call and leaves the list empty, so a test can check
    // one step at a time.
    std::vector<event> take() { return std::exchange(events_, {}); }

private:
    data_provider_aggregation::result_signal::function_type result_slot(const std::string& kind) {
        // kind is captured by copy, because the slot lives on after the string passed to
        // result_slot() is gone.
        return [this, kind](const calculator_to_aggregation::result_data& r, unit u, phase ph, signal s,
                            std::string name, std::string aggregation, void* c) {
            event e;
            e.kind = kind;
            // Works only for a record already owned by a shared_ptr; for any other it throws
            // std::bad_weak_ptr.
            e.record = r.shared_from_this();
            e.values = values_of(r);
            // Histogram records have no statistics here, so their events keep 0 for mean and
            // deviation.
            if (const auto* a = dynamic_cast<const average_record*>(&r)) {
                e.mean = a->mean_;
                e.std_deviation = a->std_deviation_;
            }
            e.value_unit = u;
            e.p = ph;
            e.s = s;
            e.calculator_name = std::move(name);
            e.aggregation_name = std::move(aggregation);
            e.context = c;
            events_.push_back(std::move(e));
        };
    }

    std::vector<event> events_;
    // Declared after events_ and therefore destroyed first, so the connection objects go before
    // the list their slots write to.
    std::vector<tolvo::sigslot_connection> connections_;
};

struct fixture {
    // Connecting in the constructor means a test can emit from its first line. The source is
    // declared before the aggregation and so outlives it.
    fixture() { aggregation.set_source(scalar); }

    void update(std::size_t line, double value, phase p, const std::string& name, unit u = {unit::newton},
                signal s = signal::deflection) {
        // Emits the signal directly, without any curve or calculation behind it. The context is
        // null; tests that check the context emit for themselves.
        scalar.value_updated_.emit(line, value, u, p, s, name, nullptr);
    }

    data_provider_scalar scalar;
    data_provider_aggregation aggregation;
};

// Only its address is used, as a context pointer that can be told from null.
int context_tag;

TEST(DataProviderAggregation, DataCompleteRecomputesEveryEntryInOrderWithItsStoredUnit) {
    data_set set;
    data_provider_xy xy{set};
    fixture f;
    f.scalar.set_source(xy);
    f.update(0, 2.0, phase::forward, "Slope", {unit::newton_per_meter});
    f.update(1, 4.0, phase::forward, "Slope", {unit::newton_per_meter});
    f.update(0, 5e-9, phase::backward_pause, "Contact Point", {unit::meter});
    // Created after the updates, so the list holds nothing but what the completion causes.
    recorder seen(f.aggregation);

    // The notification travels from the data set through the xy and scalar providers to the
    // aggregation.
    set.notify_data_complete();

    const auto events = seen.take();
    // Four phases times five names times two aggregations; entries that never received a value
    // report as well.
    ASSERT_EQ(events.size(), 40u);
    std::size_t i = 0;
    for (std::int32_t p = 0; p < 4; ++p) {
        for (const auto& name : scalar_names) {
            for (const std::string aggregation : {"histogram", "Average"}) {
                const event& e = events[i++];
                SCOPED_TRACE(testing::Message() << "phase " << p << " " << name << " " << aggregation);
                EXPECT_EQ(e.kind, "finished");
                EXPECT_EQ(e.p, static_cast<phase>(p));
                EXPECT_EQ(e.s, signal::deflection);
                EXPECT_EQ(e.calculator_name, name);
                EXPECT_EQ(e.aggregation_name, aggregation);
                EXPECT_EQ(e.context, nullptr);
                ASSERT_NE(e.record, nullptr);
                const bool slope = p == 0 && name == "Slope";
                const bool contact = p == 3 && name == "Contact Point";
                // Entries without a value report unit code 0; the other two return the unit that
                // came with their values.
                EXPECT_EQ(e.value_unit.type_, slope ? unit::newton_per_meter : contact ? unit::meter : 0);
                if (slope) {
                    EXPECT_EQ(e.values, (std::vector<double>{2.0, 4.0}));
                }
                if (slope && aggregation == "Average") {
                    EXPECT_DOUBLE_EQ(e.mean, 3.0);
                    // The deviation divides by n - 1: for 2 and 4 the squares sum to 2, over 1
                    // gives 2. Dividing by n would give 1.
                    EXPECT_DOUBLE_EQ(e.std_deviation, std::sqrt(2.0));
                }
                if (!slope && !contact) {
                    EXPECT_TRUE(e.values.empty());
                }
            }
        }
    }
}

TEST(DataProviderAggregation, UpdatesRecomputeTheAverageWhileLineValuesOnlyCollect) {
    fixture f;
    recorder seen(f.aggregation);
    void* const context = &context_tag;

    f.update(0, 2.0, phase::forward, "Slope", {unit::newton_per_meter});
    f.scalar.value_updated_.emit(1, 4.0, unit{unit::newton_per_meter}, phase::forward, signal::deflection, "Slope",
                                 context);
    auto events = seen.take();
    ASSERT_EQ(events.size(), 4u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        // One update gives two events, the histogram's and then the average's, so even indices
        // belong to histograms and the first two events to the first update.
        EXPECT_EQ(events[i].kind, "updated");
        EXPECT_EQ(events[i].aggregation_name, i % 2 == 0 ? "histogram" : "Average");
        EXPECT_EQ(events[i].calculator_name, "Slope");
        EXPECT_EQ(events[i].p, phase::forward);
        EXPECT_EQ(events[i].value_unit.type_, unit::newton_per_meter);
        EXPECT_EQ(events[i].context, i < 2 ? nullptr : context);
    }
    EXPECT_EQ(events[2].values, (std::vector<double>{2.0, 4.0}));
    EXPECT_EQ(events[3].values, (std::vector<double>{2.0, 4.0}));
    EXPECT_DOUBLE_EQ(events[1].mean, 2.0);
    EXPECT_DOUBLE_EQ(events[3].mean, 3.0);
    EXPECT_DOUBLE_EQ(events[3].std_deviation, std::sqrt(2.0));

    f.scalar.line_value_.emit(2, 6.0, unit{unit::newton_per_meter}, phase::forward, signal::deflection, "Slope",
                              context);
    events = seen.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, "line");
    EXPECT_EQ(events[0].aggregation_name, "histogram");
    EXPECT_EQ(events[1].kind, "line");
    EXPECT_EQ(events[1].aggregation_name, "Average");
    EXPECT_EQ(events[1].context, context);
    EXPECT_EQ(events[1].values, (std::vector<double>{2.0, 4.0, 6.0}));
    // The value 6 is in the record, but mean and deviation are still those of 2 and 4. A
    // recomputation would have given a mean of 4.
    EXPECT_DOUBLE_EQ(events[1].mean, 3.0);
    EXPECT_DOUBLE_EQ(events[1].std_deviation, std::sqrt(2.0));
}

TEST(DataProviderAggregation, NotificationsWithoutMatchingEntriesDoNothing) {
    struct miss {
        const char* what;
        signal s;
        std::string name;
    };
    // The second case differs from a known name only in its first letter, so names are matched
    // with regard to case.
    for (const auto& m : {miss{"z position signal", signal::z_position, "Slope"},
                          miss{"unknown calculator", signal::deflection, "slope"}}) {
        SCOPED_TRACE(m.what);
        fixture f;
        f.update(0, 1.0, phase::forward, "Slope");
        recorder seen(f.aggregation);

        f.update(1, 2.0, phase::forward, m.name, {unit::newton}, m.s);
        f.scalar.line_value_.emit(1, 2.0, unit{}, phase::forward, m.s, m.name, nullptr);
        f.scalar.calculation_started_.emit(phase::forward, m.s, m.name, nullptr);
        f.scalar.calculation_finished_.emit(phase::forward, m.s, m.name, nullptr);
        EXPECT_TRUE(seen.take().empty());

        // The matching entries kept their value.
        f.scalar.calculation_finished_.emit(phase::forward, signal::deflection, "Slope", nullptr);
        const auto events = seen.take();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].values, (std::vector<double>{1.0}));
    }
}

TEST(DataProviderAggregation, ACalculationStartIsAnnouncedBeforeTheMatchingCalculatorsAreCleared) {
    fixture f;
    recorder seen(f.aggregation);
    f.update(0, 1.0, phase::backward, "Minimum");
    f.update(1, 3.0, phase::backward, "Minimum");
    f.update(0, 7.0, phase::forward, "Minimum");
    f.update(0, 9.0, phase::backward, "Slope");
    auto events = seen.take();
    ASSERT_EQ(events.size(), 8u);
    // Update k yields events 2k and 2k + 1. Indices 2 and 3 are therefore the second update, 5 is
    // the average of the third and 7 that of the fourth.
    const auto backward_minimum_histogram = events[2].record;
    const auto backward_minimum_average = events[3].record;
    const auto forward_minimum_average = events[5].record;
    const auto backward_slope_average = events[7].record;

    std::vector<std::size_t> sizes_seen_at_start;
    // Looks at the live records while the start is being announced, which the recorder's copies
    // could not show.
    auto probe = f.aggregation.aggregation_started_.connect([&](phase, signal, std::string, void*) {
        sizes_seen_at_start.push_back(values_of(*backward_minimum_histogram).size());
        sizes_seen_at_start.push_back(values_of(*backward_minimum_average).size());
    });
    void* const context = &context_tag;
    f.scalar.calculation_started_.emit(phase::backward, signal::deflection, "Minimum", context);

    events = seen.take();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events) {
        EXPECT_EQ(e.kind, "started");
        EXPECT_EQ(e.p, phase::backward);
        EXPECT_EQ(e.s, signal::deflection);
        EXPECT_EQ(e.calculator_name, "Minimum");
        EXPECT_EQ(e.context, context);
    }
    // Two matching calculators give two announcements, and each notes two sizes. The second still
    // finds both records full, so clearing waits until all announcements are out; clearing one by
    // one would show a 0 here.
    EXPECT_EQ(sizes_seen_at_start, (std::vector<std::size_t>{2, 2, 2, 2}));
    EXPECT_TRUE(values_of(*backward_minimum_histogram).empty());
    EXPECT_TRUE(values_of(*backward_minimum_average).empty());
    EXPECT_EQ(values_of(*forward_minimum_average), (std::vector<double>{7.0}));
    EXPECT_EQ(values_of(*backward_slope_average), (std::vector<double>{9.0}));
}

TEST(DataProviderAggregation, AResetEmptiesEveryCalculatorAndIsAnnouncedOnce) {
    fixture f;
    recorder seen(f.aggregation);
    for (std::int32_t p = 0; p < 4; ++p) {
        // Twenty updates reach each phase and name once, which yields two events each and so a
        // record from all 40 calculators.
        for (const auto& name : scalar_names) f.update(static_cast<std::size_t>(p), 1.5, static_cast<phase>(p), name);
    }
    std::vector<std::shared_ptr<const calculator_to_aggregation::result_data>> records;
    for (const auto& e : seen.take()) records.push_back(e.record);
    ASSERT_EQ(records.size(), 40u);
    std::sort(records.begin(), records.end());
    // Sorting brings equal pointers together, so unique() returns the end only if no record is
    // shared between calculators.
    EXPECT_EQ(std::unique(records.begin(), records.end()), records.end()) << "one record per calculator";

    f.scalar.values_reset_.emit();

    const auto events = seen.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, "reset");
    for (const auto& r : records) EXPECT_TRUE(values_of(*r).empty());
}

// Switches off the automatic range and bin count so that the bins follow from the arguments alone
// and not from the values. Returned by pointer, which lets a test destroy the builder at a chosen
// moment.
std::unique_ptr<histogram_builder> fixed_builder(double min, double max, std::uint32_t bins,
                                                 std::vector<double> values) {
    auto b = std::make_unique<histogram_builder>();
    b->set_range(min, max).set_auto_range(false).set_auto_bins(false).set_bin_count(bins);
    b->set_values(std::move(values));
    return b;
}

TEST(DataProviderAggregation, ExportWritesBinCentresAndCountsFromACopyOfTheBuilder) {
    struct export_case {
        const char* what;
        bool log_scale;
        std::unique_ptr<histogram_builder> builder;
        std::string expected;
    };
    // In the linear case the bins are 1 wide, and 1.5 and 1.7 share the second. In the log case 5
    // and 7 fall between 1 and 10, whose centre is (1 + 10) / 2 = 5.5. Empty bins are written with
    // a count of 0.
    export_case cases[] = {
        {"linear", false, fixed_builder(0.0, 3.0, 3, {0.5, 1.5, 1.7}), "0.5,1\n1.5,2\n2.5,0\n"},
        // Edges 1, 10, 100, 1000: a centre is the mean of its edges, not 10
        // to the mean of their logarithms. 0.5 lies below the axis.
        {"log", true, fixed_builder(1.0, 1000.0, 3, {5.0, 50.0, 500.0, 0.5, 7.0}), "5.5,2\n55,1\n550,1\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ozu_test::temp_dir dir;
        // The accented letter checks that the path survives the conversion to a wide string and
        // back, both as file name and in the progress text.
        const auto path = dir / "histogram é.csv";
        data_provider_aggregation provider;
        progress_watch progress;

        provider.export_csv(kelvora::kvostd::util::utf8_to_wide(path.string()), *c.builder, c.log_scale);
        // The builder is destroyed before the wait, so an export that still referred to it would
        // read freed memory; it has to work on its own copy.
        c.builder.reset();
        ASSERT_TRUE(progress.wait_for_idle(1));

        EXPECT_EQ(ozu_test::read_file_if_present(path), c.expected);
        const std::string item = "Exporting Histogram Data to CSV: (" + path.string() + ")";
        const auto texts = progress.texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), item), texts.end()) << "indeterminate, without percent";
        const auto percents = progress.percents();
        // A percentage of -1 marks an item whose progress is not measured.
        EXPECT_NE(std::find(percents.begin(), percents.end(), -1), percents.end());
    }
}

TEST(DataProviderAggregation, AHistogramThatCannotBeBuiltIsLoggedAndTheNextExportRuns) {
    using kelvora::kvostd::util::log_level;
    ozu_test::temp_dir dir;
    std::optional<std::string> second;

    const auto records = ozu_test::records_logged_while("data_provider_aggregation", log_level::error, [&] {
        data_provider_aggregation provider;
        progress_watch progress;
        // A builder left at its defaults has no usable bins, so building the histogram fails with
        // the message checked below.
        provider.export_csv((dir / "failed.csv").wstring(), histogram_builder{}, false);
        ASSERT_TRUE(progress.wait_for_idle(1));
        // The builder is a temporary that is gone by the end of this statement, so this export too
        // depends on the copy.
        provider.export_csv((dir / "second.csv").wstring(), *fixed_builder(0.0, 3.0, 3, {0.5}), false);
        // Waits for 2, since the same watch has already seen the failed export go idle.
        ASSERT_TRUE(progress.wait_for_idle(2));
        second = ozu_test::read_file_if_present(dir / "second.csv");
    });

    EXPECT_FALSE(std::filesystem::exists(dir / "failed.csv"));
    EXPECT_EQ(second, "0.5,1\n1.5,0\n2.5,0\n");
    ASSERT_EQ(records.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    EXPECT_EQ(records[0].message.rfind("Exception: ", 0), 0u) << records[0].message;
    EXPECT_NE(records[0].message.find("bins > 0 required"), std::string::npos) << records[0].message;
}

TEST(DataProviderAggregation, ASecondSetSourceRebuildsTheEntriesAndConnectsAgain) {
    fixture f;
    EXPECT_EQ(data_provider_aggregation().source(), nullptr);
    EXPECT_EQ(f.aggregation.source(), &f.scalar);
    f.update(0, 1.0, phase::forward, "Slope");
    // Connected before the second set_source(), so the events below also show that the provider's
    // own signals keep their listeners when the entries are rebuilt.
    recorder seen(f.aggregation);
    f.aggregation.set_source(f.scalar);
    EXPECT_EQ(f.aggregation.source(), &f.scalar);

    f.update(1, 2.0, phase::forward, "Slope");

    // Both connections feed the new calculators; the old value is gone.
    const auto events = seen.take();
    // Two deliveries times two aggregations; the last event is the average's after the second
    // delivery, when it holds the value twice.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3].values, (std::vector<double>{2.0, 2.0}));
}

}  // namespace
