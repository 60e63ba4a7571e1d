// How curves reach the automated spectroscopy workflow's data set: the live
// line slot, the read of a kvd file (written through the kvd library itself)
// with its failures, and the recalculation of every consumer.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvostd/app_framework/app_messages.h"
#include "kvostd/app_framework/app_progress.h"
#include "kvostd/io/kvo_kvd_dll_wrapper.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/automated_spec_workflow_rig.h"
#include "support/kvd_fixture_writer.h"
#include "support/logged_records.h"
#include "support/thrown_text.h"

namespace {

namespace spectroscopy = kelvora::kvostd::spectroscopy;
using kelvora::kvostd::core::spec_core_common::acquired_line;
using kelvora::kvostd::core::spec_core_common::data_acquisition_config;
using kelvora::kvostd::io::kvo_kvd_dll_wrapper;
using kelvora::kvostd::util::log_level;
using kelvora::kvostd::workflow::automated_spec_workflow_impl;
using intake_sm = kelvora::kvostd::workflow::automated_spec_workflow_sm;
using intake_phase = spectroscopy::data_set::phase;
using intake_signal = spectroscopy::data_set::signal;

const std::string intake_module_logger = "automated_spec_workflow";
const std::string intake_impl_logger = "automated_spec_workflow_impl";
const std::string intake_failed_text = "Could not load spectroscopy data from kvd";
const std::string reading_item = "Reading Spectroscopy Measurement Data";

// The percentages one item showed, repeats in a row merged.
std::vector<int> intake_percents_of(const std::vector<std::string>& texts, const std::string& item) {
    std::vector<int> percents;
    const std::string tail = "%] " + item;
    for (const auto& text : texts) {
        if (text.size() <= tail.size() || text.front() != '[' ||
            text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        const int percent = std::stoi(text.substr(1, text.size() - tail.size() - 1));
        if (percents.empty() || percents.back() != percent) percents.push_back(percent);
    }
    return percents;
}

// What an item of `steps` steps shows from its start to its last step.
std::vector<int> intake_percents_of_steps(int steps) {
    std::vector<int> percents{0};
    for (int k = 1; k <= steps; ++k) percents.push_back(100 * k / steps);
    return percents;
}

std::vector<double> intake_physical(const std::vector<std::int32_t>& raw, double min, double range) {
    std::vector<double> out(raw.size());
    spectroscopy::data_buffer::raw_to_physical(raw.data(), raw.data() + raw.size(), out.data(), {min, min + range});
    return out;
}

// ---- the recorded grid: groups 0 and 1, each with channel 0 (force) and
// channel 7 (z); channels 1 to 6 hold nothing.

constexpr std::uint64_t intake_points = 16;
constexpr std::uint64_t intake_lines = 3;

struct intake_file_shape {
    std::string force_unit = "N";
    std::string z_unit = "m";
    std::uint64_t group_1_z_lines = intake_lines;
};

// The library keeps the upper 30 bits of a sample, so every sample here is
// a multiple of 4 and comes back as written.
std::vector<std::int32_t> intake_samples(std::uint64_t group, std::uint64_t channel, std::uint64_t line) {
    std::vector<std::int32_t> samples;
    for (std::uint64_t k = 0; k < intake_points; ++k)
        samples.push_back(static_cast<std::int32_t>(group * 100000000 + channel * 1000000 + line * 10000 + k * 36) -
                          150000000);
    // The ends of the sample range, which a narrower store would lose.
    if (line == 1) {
        samples.front() = std::numeric_limits<std::int32_t>::min();
        samples.back() = std::numeric_limits<std::int32_t>::max() - 3;
    }
    return samples;
}

double intake_min(std::uint64_t group, std::uint64_t channel) {
    return channel == 0 ? -2e-9 - 1e-10 * static_cast<double>(group) : -1e-6 * static_cast<double>(group + 1);
}

double intake_range(std::uint64_t group, std::uint64_t channel) {
    return channel == 0 ? 4e-9 + 1e-10 * static_cast<double>(group) : 2.5e-6 + 1e-7 * static_cast<double>(group);
}

ozu_test::kvd_fixture intake_fixture(const intake_file_shape& shape) {
    ozu_test::kvd_fixture fixture;
    for (std::uint64_t g = 0; g < 2; ++g) {
        ozu_test::kvd_fixture_group group;
        group.channels.resize(8);
        for (std::uint64_t c : {0u, 7u}) {
            auto& channel = group.channels[c];
            channel.points = intake_points;
            const std::uint64_t lines = g == 1 && c == 7 ? shape.group_1_z_lines : intake_lines;
            for (std::uint64_t i = 0; i < lines; ++i) channel.lines.push_back(intake_samples(g, c, i));
            channel.signal_min = intake_min(g, c);
            channel.signal_range = intake_range(g, c);
            channel.signal_unit = c == 0 ? shape.force_unit : shape.z_unit;
        }
        fixture.groups.push_back(std::move(group));
    }
    return fixture;
}

std::filesystem::path intake_write(const ozu_test::temp_dir& dir, const std::string& name,
                                   const intake_file_shape& shape = {}) {
    const auto path = dir / name;
    ozu_test::write_kvd_fixture(path, intake_fixture(shape));
    return path;
}

// The handle the library gives the next file it opens: the smallest free
// one, so a file left open shows as a higher number.
std::uint64_t intake_next_free_handle(const std::filesystem::path& any_file) {
    kvo_kvd_dll_wrapper probe(any_file);
    const auto handle = probe.file_handle();
    probe.close_file();
    return handle;
}

// Lines [0, count) of both groups hold the file's samples and signal axes;
// the force channel's unit code is `force_code`, the z channel's 0.
void intake_expect_lines_from_file(spectroscopy::data_set& set, std::uint64_t count, std::int32_t force_code = 1) {
    for (std::uint64_t i = 0; i < count; ++i)
        for (std::uint64_t g = 0; g < 2; ++g)
            for (const auto& [c, s] : std::map<std::uint64_t, intake_signal>{{0, intake_signal::deflection},
                                                                             {7, intake_signal::z_position}}) {
                SCOPED_TRACE("line " + std::to_string(i) + ", group " + std::to_string(g) + ", channel " +
                             std::to_string(c));
                const auto& buffer = set.buffer(static_cast<intake_phase>(g), s);
                EXPECT_EQ(buffer.compute_physical_line(i),
                          intake_physical(intake_samples(g, c, i), intake_min(g, c), intake_range(g, c)));
                EXPECT_EQ(buffer.physical(i).min_, intake_min(g, c));
                EXPECT_EQ(buffer.physical(i).range_, intake_range(g, c));
                EXPECT_EQ(buffer.physical(i).unit_.type_, c == 0 ? force_code : 0);
            }
}

// What the data set and the workflow reported, in order: lines by the
// first of their eight notifications, each with the loading flag as it was.
class intake_recorder {
public:
    explicit intake_recorder(ozu_test::automated_spec_probe& flow) : set_(flow.data_set()) {
        const auto signals = flow.signals_pi();
        hold(signals.on_data_set_resized.connect([this] { add("resized"); }));
        hold(signals.on_calculation_started.connect([this] { add("calculation started"); }));
        hold(signals.on_calculation_done.connect([this] { add("calculation done"); }));
        hold(signals.on_error.connect([this](std::exception_ptr failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                errors_.push_back(e.what());
            }
            // Marks in the log where the error arrived.
            kelvora::kvostd::util::log(log_level::info, "intake test", "on_error");
        }));
        hold(set_.reset_.connect([this] { add("reset"); }));
        hold(set_.line_completed_.connect([this](std::size_t line, intake_phase p, intake_signal s) {
            if (p == intake_phase::forward && s == intake_signal::deflection) add("line " + std::to_string(line));
        }));
        hold(set_.data_completed_.connect([this] { add("complete"); }));
        hold(set_.line_data_changed_.connect([this](std::size_t, intake_phase, intake_signal) { ++data_changed_; }));
        hold(kelvora::kvostd::app_framework::app_messages::instance().error_channel.connect(
            [this](auto message) { messages_.push_back(message.text_); }));
    }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> errors() const { return errors_; }
    std::vector<std::string> messages() const { return messages_; }
    int data_changed() const { return data_changed_; }

private:
    void add(const std::string& what) {
        std::lock_guard lock(mutex_);
        events_.push_back(what + (set_.loading() ? " (loading)" : ""));
    }
    void hold(tolvo::sigslot_connection c) { connections_.push_back(std::move(c)); }

    spectroscopy::data_set& set_;
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::string> errors_;
    std::vector<std::string> messages_;
    int data_changed_ = 0;
    std::vector<tolvo::sigslot_connection> connections_;
};

std::size_t intake_index_of(const std::vector<std::string>& texts, const std::function<bool(const std::string&)>& is,
                            std::size_t from = 0) {
    for (std::size_t i = from; i < texts.size(); ++i)
        if (is(texts[i])) return i;
    return texts.size();
}

TEST(automated_spec_workflow_curve_intake, live_lines_store_the_named_data_lines_until_the_last_line) {
    ozu_test::automated_spec_rig rig;
    auto flow = rig.make_workflow();
    auto& impl = flow->impl();
    ASSERT_EQ(rig.spectroscopy->data_acquisition_config().line_signal,
              (std::map<std::uint64_t, std::int32_t>{{0, 0}, {1, 1}}));
    constexpr std::uint64_t n = 4;
    flow->data_set().resize(n);
    intake_recorder seen(*flow);
    ozu_test::progress_texts progress;
    auto item = kelvora::kvostd::app_framework::app_progress::instance().add_item("Spectroscopy Measurement");
    item.set_step_count(static_cast<std::int32_t>(n));
    item.start();
    impl.progress(item);

    // Segment s, data line k of line i: distinct samples and axes; k = 2 has
    // no signal.
    auto line_of = [](std::uint64_t i, double offset) {
        acquired_line segments(2);
        for (std::size_t s = 0; s < 2; ++s)
            for (std::size_t k = 0; k < 3; ++k) {
                data_acquisition_config::data_line data;
                data.conversion = 2;
                data.min = -1e-6 * static_cast<double>(k + 1) - offset;
                data.range = 1e-6 * static_cast<double>(s + 2);
                for (std::int32_t v = 0; v < 5; ++v)
                    data.data.push_back(static_cast<std::int32_t>(i * 1000 + s * 100 + k * 10) + v);
                segments[s].push_back(std::move(data));
            }
        return segments;
    };
    auto connection = rig.spectroscopy->signals_pi().lines_acquired.target().connect_extended(
        [&impl](tolvo::sigslot_connection& own, std::uint64_t i, const acquired_line& lines) {
            impl.on_lines_acquired(own, n, i, lines);
        });
    for (std::uint64_t i = 0; i < n; ++i) rig.deliver(i, line_of(i, 0.0));
    EXPECT_FALSE(connection.connected());
    // After the last line: nothing stored, nothing stepped.
    rig.deliver(0, line_of(0, 5.0));
    rig.deliver(n, line_of(n, 5.0));

    auto& set = flow->data_set();
    EXPECT_TRUE(set.loading());
    for (std::uint64_t i = 0; i < n; ++i) {
        const auto delivered = line_of(i, 0.0);
        for (std::size_t s = 0; s < 2; ++s)
            for (std::size_t k = 0; k < 2; ++k) {
                SCOPED_TRACE("line " + std::to_string(i) + ", segment " + std::to_string(s) + ", data line " +
                             std::to_string(k));
                const auto& stored = delivered[s][k];
                const auto& buffer = set.buffer(static_cast<intake_phase>(s), static_cast<intake_signal>(k));
                EXPECT_EQ(buffer.compute_physical_line(i), intake_physical(stored.data, stored.min, stored.range));
                EXPECT_EQ(buffer.physical(i).min_, stored.min);
                EXPECT_EQ(buffer.physical(i).range_, stored.range);
                // Signal 0 is force, signal 1 the z position.
                EXPECT_EQ(buffer.physical(i).unit_.type_, k == 0 ? 1 : 0);
            }
        for (auto p : {intake_phase::forward_pause, intake_phase::backward_pause})
            for (auto s : {intake_signal::deflection, intake_signal::z_position})
                EXPECT_TRUE(set.buffer(p, s).compute_physical_line(i).empty());
    }
    // One notification per stored scaling, none for the samples.
    EXPECT_EQ(seen.data_changed(), static_cast<int>(n * 2 * 2));
    EXPECT_EQ(intake_percents_of(progress.texts(), "Spectroscopy Measurement"), intake_percents_of_steps(4));
    EXPECT_TRUE(seen.errors().empty());
    item.finish();
}

TEST(automated_spec_workflow_curve_intake, a_file_is_read_line_by_line_and_closed) {
    ozu_test::automated_spec_rig rig;
    const auto file = intake_write(rig.dir, "grid.kvd");
    const auto free_handle = intake_next_free_handle(file);
    auto flow = rig.make_workflow();
    auto& impl = flow->impl();
    intake_recorder seen(*flow);
    ozu_test::progress_texts progress;

    const auto records = ozu_test::everything_logged_while([&] {
        flow->read_dataset(file);
        ASSERT_TRUE(ozu_test::posted_tasks_done(impl));
    });

    const auto path_text = kelvora::kvostd::util::path_to_utf8(file);
    EXPECT_EQ(ozu_test::messages(records, intake_module_logger, log_level::info),
              (std::vector<std::string>{"read_dataset() " + path_text}));
    EXPECT_EQ(ozu_test::messages(records, intake_impl_logger, log_level::info),
              (std::vector<std::string>{"read_dataset: " + path_text}));
    for (const auto& r : records) EXPECT_LT(r.level, log_level::warning) << r.logger_name << ": " << r.message;

    auto& set = flow->data_set();
    EXPECT_EQ(set.line_count(), intake_lines);
    intake_expect_lines_from_file(set, intake_lines);
    EXPECT_FALSE(set.loading());
    EXPECT_EQ(seen.events(), (std::vector<std::string>{"reset", "resized", "line 0 (loading)", "line 1 (loading)",
                                                       "line 2 (loading)", "complete"}));
    // File samples and scalings are stored without a notification each.
    EXPECT_EQ(seen.data_changed(), 0);
    EXPECT_TRUE(seen.errors().empty());
    EXPECT_TRUE(seen.messages().empty());

    // 2 group lists x 2 channel-map entries x 3 lines.
    EXPECT_EQ(intake_percents_of(progress.texts(), reading_item), intake_percents_of_steps(12));
    EXPECT_TRUE(progress.saw("Loading KVD Reading Access"));
    ASSERT_FALSE(progress.texts().empty());
    EXPECT_EQ(progress.texts().back(), "");
    EXPECT_EQ(intake_next_free_handle(file), free_handle);
}

TEST(automated_spec_workflow_curve_intake, configurations_pick_groups_channels_and_units) {
    ozu_test::automated_spec_rig rig;
    auto flow = rig.make_workflow();
    auto& impl = flow->impl();
    const auto plain = intake_write(rig.dir, "plain.kvd");
    const auto stiffness = intake_write(rig.dir, "stiffness.kvd", {"N/m", "m", intake_lines});
    const auto standard = rig.spectroscopy->data_acquisition_config();

    struct variant {
        const char* name;
        std::filesystem::path file;
        std::function<void(data_acquisition_config&)> change;
        std::string error;  // empty: the read succeeds
        std::int32_t force_code;
        // 2 group lists x channel-map entries x 3 lines; 12 steps are taken.
        int step_count;
    };
    const std::vector<variant> variants = {
        {"the file's unit decides", stiffness, [](data_acquisition_config&) {}, "", 4, 12},
        {"a channel without a signal is skipped and costs no step", plain,
         [](data_acquisition_config& c) {
             c.group_channels[0] = {0, 5, 7};
         },
         "", 1, 12},
        {"the step count counts channel-map entries, not channels read", plain,
         [](data_acquisition_config& c) {
             c.group_channels[2] = {0, 7};
         },
         "", 1, 18},
        {"no group 0 in the channel map", plain, [](data_acquisition_config& c) { c.group_channels.erase(0); },
         "invalid map<K, T> key", 0, 0},
        {"a group without channels", plain, [](data_acquisition_config& c) { c.group_channels[0].clear(); },
         "invalid vector<T> subscript", 0, 0},
        {"no group list", plain, [](data_acquisition_config& c) { c.line_groups.clear(); },
         "invalid vector<T> subscript", 0, 0},
        {"an empty first group list", plain, [](data_acquisition_config& c) { c.line_groups[0].clear(); },
         "invalid vector<T> subscript", 0, 0},
        {"a group in a list but not in the channel map", plain,
         [](data_acquisition_config& c) { c.line_groups.push_back({2}); }, "invalid map<K, T> key", 0, 0},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        flow->data_set().resize(0);
        auto config = standard;
        v.change(config);
        ozu_test::progress_texts progress;
        kvo_kvd_dll_wrapper wrapper(v.file);
        const auto thrown = ozu_test::thrown_text<std::out_of_range>([&] { impl.read_curves(wrapper, config); });
        wrapper.close_file();
        EXPECT_FALSE(flow->data_set().loading());
        // Nothing left running (a configuration may fail before any item).
        const auto texts = progress.texts();
        if (!texts.empty()) {
            EXPECT_EQ(texts.back(), "");
        }
        if (!v.error.empty()) {
            EXPECT_EQ(thrown, v.error);
            continue;
        }
        EXPECT_EQ(thrown, "(nothing thrown)");
        intake_expect_lines_from_file(flow->data_set(), intake_lines, v.force_code);
        auto percents = intake_percents_of_steps(v.step_count);
        percents.resize(13);
        EXPECT_EQ(intake_percents_of(progress.texts(), reading_item), percents);
    }
}

TEST(automated_spec_workflow_curve_intake, a_failed_read_closes_the_file_keeps_what_was_read_and_reports_once) {
    ozu_test::automated_spec_rig rig;
    const auto good = intake_write(rig.dir, "good.kvd");
    const auto free_handle = intake_next_free_handle(good);

    // The library's own words for the two failures.
    auto library_text = [](const std::filesystem::path& path, std::function<void(kvo_kvd_dll_wrapper&)> call) {
        kvo_kvd_dll_wrapper wrapper;
        const auto text = ozu_test::thrown_text<std::runtime_error>([&] {
            wrapper.open_file(path);
            call(wrapper);
        });
        wrapper.close_file();
        return text;
    };
    const auto short_z = intake_write(rig.dir, "short_z.kvd", {"N", "m", 2});
    const auto missing = rig.dir / "missing.kvd";
    const auto short_z_text = library_text(short_z, [](kvo_kvd_dll_wrapper& w) { w.get_line_raw(1, 7, 2, 0); });
    const auto missing_text = library_text(missing, [](kvo_kvd_dll_wrapper&) {});
    ASSERT_NE(short_z_text, "(nothing thrown)");
    ASSERT_NE(missing_text, "(nothing thrown)");
    std::error_code ignored;
    const auto cwd = kelvora::kvostd::util::path_to_utf8(std::filesystem::current_path(ignored));

    struct failure {
        const char* name;
        std::filesystem::path file;
        std::string error;
        bool library_error;
        std::vector<std::string> events;
        std::uint64_t complete_lines;
    };
    const std::vector<failure> failures = {
        {"a unit outside the table",
         intake_write(rig.dir, "kg.kvd", {"N", "kg", intake_lines}),
         "invalid map<K, T> key",
         false,
         {"reset", "resized"},
         0},
        {"the z channel of group 1 ends a line early",
         short_z,
         short_z_text,
         true,
         {"reset", "resized", "line 0 (loading)", "line 1 (loading)"},
         2},
        {"a missing file", missing, missing_text, true, {}, 0},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        auto flow = rig.make_workflow();
        intake_recorder seen(*flow);
        ozu_test::progress_texts progress;
        const auto records = ozu_test::everything_logged_while([&] {
            flow->read_dataset(f.file);
            ASSERT_TRUE(ozu_test::posted_tasks_done(flow->impl()));
        });

        EXPECT_EQ(seen.errors(), (std::vector<std::string>{f.error}));
        EXPECT_EQ(seen.events(), f.events);
        auto& set = flow->data_set();
        EXPECT_FALSE(set.loading());
        ASSERT_FALSE(progress.texts().empty());
        EXPECT_EQ(progress.texts().back(), "");
        EXPECT_EQ(intake_next_free_handle(good), free_handle);
        intake_expect_lines_from_file(set, f.complete_lines);
        if (f.complete_lines == 0 && !f.events.empty()) {
            // The force channel of group 0 came before the failing z channel.
            EXPECT_EQ(set.buffer(intake_phase::forward, intake_signal::deflection).compute_physical_line(0),
                      intake_physical(intake_samples(0, 0, 0), intake_min(0, 0), intake_range(0, 0)));
        }

        const auto texts = ozu_test::messages(records);
        const auto impl_errors = ozu_test::messages(records, intake_impl_logger, log_level::error);
        if (f.library_error) {
            EXPECT_EQ(impl_errors, (std::vector<std::string>{intake_failed_text + "Current path is: " + cwd}));
            EXPECT_EQ(seen.messages(), (std::vector<std::string>{intake_failed_text}));
            // The standard exception line of the raised error comes between
            // the report and the error's arrival.
            const auto report =
                intake_index_of(texts, [&](const std::string& t) { return t.starts_with(intake_failed_text); });
            const auto raised = intake_index_of(
                texts, [](const std::string& t) { return t.starts_with("Exception - "); }, report);
            const auto arrived = intake_index_of(texts, [](const std::string& t) { return t == "on_error"; });
            EXPECT_LT(report, raised);
            EXPECT_LT(raised, arrived);
            ASSERT_LT(arrived, texts.size());
            EXPECT_EQ(records[raised].logger_name, "kvostd");
        } else {
            ASSERT_EQ(impl_errors.size(), 1u);
            EXPECT_TRUE(impl_errors[0].starts_with("Exception: ")) << impl_errors[0];
            EXPECT_NE(impl_errors[0].find(f.error), std::string::npos) << impl_errors[0];
            EXPECT_TRUE(seen.messages().empty());
        }
    }
}

// Reading a file would resize the buffers the run's acquisition writes
// into, and a recalculation would reset the providers under its live lines.
TEST(automated_spec_workflow_curve_intake, a_read_or_a_recalculation_while_a_measurement_runs_is_refused) {
    struct refusal_case {
        const char* name;
        std::function<void(ozu_test::automated_spec_probe&, const std::filesystem::path&)> call;
        std::string error;
    };
    const std::vector<refusal_case> cases = {
        {"read_dataset", [](auto& flow, const auto& file) { flow.read_dataset(file); },
         "read_dataset() refused while a measurement runs"},
        {"update_providers", [](auto& flow, const auto&) { flow.update_providers(); },
         "update_providers() refused while a measurement runs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ozu_test::automated_spec_rig rig;
        const auto file = intake_write(rig.dir, "grid.kvd");
        auto flow = rig.make_workflow();
        auto& impl = flow->impl();
        ozu_test::bind_quiet_bodies(impl.machine());
        for (const auto& event : std::vector<std::function<void()>>{
                 [&] { impl.process(intake_sm::start_e{}); }, [&] { impl.process(intake_sm::started_e{}); },
                 [&] { impl.process(intake_sm::approach_sp_test_done_e{}); },
                 [&] { impl.process(intake_sm::move_to_point_done_e{}); },
                 [&] { impl.process(intake_sm::approach_done_e{}); },
                 [&] { impl.process(intake_sm::approach_test_done_e{}); }})
            event();
        ASSERT_TRUE(flow->can_skip_grid());  // in spec_s
        flow->data_set().resize(2);
        intake_recorder seen(*flow);
        ozu_test::progress_texts progress;

        const auto records = ozu_test::everything_logged_while([&] {
            c.call(*flow, file);
            ASSERT_TRUE(ozu_test::posted_tasks_done(impl));
        });
        EXPECT_EQ(ozu_test::messages(records, intake_impl_logger, log_level::error), std::vector<std::string>{c.error});
        EXPECT_EQ(flow->data_set().line_count(), 2u);
        EXPECT_TRUE(seen.events().empty());
        EXPECT_TRUE(seen.errors().empty());
        EXPECT_TRUE(progress.texts().empty());
    }
}

TEST(automated_spec_workflow_curve_intake, recalculation_notifies_every_line_between_start_and_done) {
    ozu_test::automated_spec_rig rig;
    struct recalculation {
        const char* name;
        std::uint64_t lines;
        bool slot_throws;
        std::vector<std::string> events;
        std::vector<std::string> errors;
    };
    const std::vector<recalculation> cases = {
        {"empty", 0, false, {"calculation started", "reset", "complete", "calculation done"}, {}},
        {"three lines",
         3,
         false,
         {"calculation started", "reset", "line 0", "line 1", "line 2", "complete", "calculation done"},
         {}},
        {"a consumer fails", 3, true, {"calculation started", "reset", "line 0"}, {"consumer failed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto flow = rig.make_workflow();
        flow->data_set().resize(c.lines);
        intake_recorder seen(*flow);
        ozu_test::progress_texts progress;
        tolvo::sigslot_connection failing;
        if (c.slot_throws)
            failing = flow->data_set().line_completed_.connect(
                [](std::size_t, intake_phase, intake_signal) { throw std::runtime_error("consumer failed"); });

        const auto lines = ozu_test::records_logged_while(intake_module_logger, log_level::info, [&] {
            flow->update_providers();
            ASSERT_TRUE(ozu_test::posted_tasks_done(flow->impl()));
        });
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].message.find("automated_spec_workflow::update_providers"), std::string::npos)
            << lines[0].message;
        EXPECT_EQ(seen.events(), c.events);
        EXPECT_EQ(seen.errors(), c.errors);
        ASSERT_FALSE(progress.texts().empty());
        EXPECT_EQ(progress.texts().back(), "");
        if (!c.slot_throws) {
            EXPECT_EQ(intake_percents_of(progress.texts(), "Updating Calculations"),
                      intake_percents_of_steps(static_cast<int>(c.lines)));
        }
    }
}

}  // namespace
