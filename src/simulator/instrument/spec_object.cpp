/*
 * Adapts the members of `Spec` to the server's spectroscopy run. Most handlers registered by the
 * constructor unpack the argument variants, call the run and wrap its answer; positions, maps,
 * line data and progress stay in the run, not in this object. Measurement parameters are settings,
 * which start from the run's own defaults and are read and written through sim_object without a
 * handler here. Argument counts and types are checked before a handler runs, so arguments are
 * indexed without further tests.
 */
#include "simulator/instrument/spec_object.h"

#include <charconv>

#include "simulator/instrument/spectroscopy_run.h"

namespace kelvora::simulator::instrument {

spec_object::spec_object(std::shared_ptr<controller_server> owner)
    : sim_object(std::move(owner), QStringLiteral("Spec")) {
    // Each name listed by the run must be a property in the table of `Spec`, or construction
    // throws. Values already on the server are kept.
    for (const auto& [name, value] : spectroscopy_run::default_settings()) default_setting(name, value);
    // This names the run itself, not a copy, so the lambdas that capture it by reference can use
    // it after the constructor returns. The object's shared pointer keeps the server that hands it
    // out alive.
    spectroscopy_run& run = server().spectroscopy();

    // Derives points per second at each read, so it follows changes of either setting: 100 points
    // in 0.5 s read as 200. A time of zero or less gives 0 instead of a division. The inner lambda
    // keeps the bare pointers, so both names must be literals.
    auto sampling_rate = [this](const char* points, const char* time) {
        return [this, points, time] {
            const double t = setting(time).toDouble();
            return QVariant(t > 0.0 ? setting(points).toInt() / t : 0.0);
        };
    };
    on_read("FwdPauseSamplingRate", sampling_rate("FwdPauseDatapoints", "FwdPauseTime"));
    on_read("BwdPauseSamplingRate", sampling_rate("BwdPauseDatapoints", "BwdPauseTime"));
    on_read("FwdModLineErrorNo", [] { return QVariant(0); });
    on_read("BwdModLineErrorNo", [] { return QVariant(0); });
    on_read("PositionListCount", [&run] { return QVariant(run.position_count()); });

    // Lets an action without an answer fit the method signature, which must return a variant. The
    // action is copied into the closure because the lambda passed in is a temporary.
    auto done = [](auto&& action) {
        return [action](QVariantList& a) {
            action(a);
            return QVariant();
        };
    };
    on_call("AddPosition", done([&run](QVariantList& a) {
                run.add_position({a[0].toDouble(), a[1].toDouble(), a[2].toDouble()});
            }));
    // Uses its first three arguments exactly as AddPosition does.
    on_call("AddPosition2", done([&run](QVariantList& a) {
                run.add_position({a[0].toDouble(), a[1].toDouble(), a[2].toDouble()});
            }));
    on_call("ClearPositionList", done([&run](QVariantList&) { run.clear_positions(); }));
    on_call("SetSpecMapMode", done([&run](QVariantList& a) { run.set_map_mode(a[0].toBool()); }));
    // The first argument selects the map and the other eight fill spec_map by position, so a
    // change to the order of its fields has to be repeated here.
    on_call("UpdateSpecMap", done([&run](QVariantList& a) {
                run.update_map(a[0].toInt(),
                               spec_map{a[1].toDouble(), a[2].toDouble(), a[3].toDouble(), a[4].toDouble(),
                                        a[5].toDouble(), a[6].toInt(), a[7].toInt(), a[8].toInt()});
            }));
    on_call("GetSpecMapCount", [&run](QVariantList&) { return QVariant(run.map_count()); });
    // Makes a getter for one field of a map. The map is looked up again at each call, and refuse
    // does not return, so `field` only ever sees a map that exists.
    auto map_value = [this, &run](auto field) {
        return [this, &run, field](QVariantList& a) {
            const auto m = run.map(a[0].toInt());
            if (!m) refuse(error_code::invalid_argument, QStringLiteral("no spectroscopy map ") + a[0].toString());
            return QVariant(field(*m));
        };
    };
    on_call("GetSpecMap_StartX", map_value([](const spec_map& m) { return m.x_start; }));
    on_call("GetSpecMap_EndX", map_value([](const spec_map& m) { return m.x_end; }));
    on_call("GetSpecMap_StartY", map_value([](const spec_map& m) { return m.y_start; }));
    on_call("GetSpecMap_EndY", map_value([](const spec_map& m) { return m.y_end; }));
    on_call("GetSpecMap_Rotation", map_value([](const spec_map& m) { return m.rotation; }));
    on_call("GetSpecMap_PointCountX", map_value([](const spec_map& m) { return m.x_points; }));
    on_call("GetSpecMap_PointCountY", map_value([](const spec_map& m) { return m.y_points; }));

    // The run's exceptions are not caught in these lambdas; dispatch turns them into automation
    // errors for the caller.
    on_call("Start", done([&run](QVariantList&) { run.start(); }));
    on_call("Stop", done([&run](QVariantList&) { run.stop(); }));
    on_call("Pause", done([&run](QVariantList&) { run.pause(); }));
    // Both resume members share one method of the run, and the flag alone tells them apart: false
    // for the next point, true for the last.
    on_call("ResumeNextPoint", done([&run](QVariantList&) { run.resume(false); }));
    on_call("ResumeLastPoint", done([&run](QVariantList&) { run.resume(true); }));
    on_call("StartCapture", done([&run](QVariantList&) { run.start_capture(); }));
    on_call("StopCapture", done([&run](QVariantList&) { run.stop_capture(); }));
    on_call("IsCapturing", [&run](QVariantList&) { return QVariant(run.capturing()); });

    // Takes a pointer to a status field, so one builder serves all the flag queries. Each query
    // asks the run for its state again, so the answers to IsMeasuring and IsPaused can belong to
    // different moments.
    auto status_flag = [&run](bool spectroscopy_run::status::*flag) {
        return [&run, flag](QVariantList&) { return QVariant(run.state().*flag); };
    };
    on_call("IsMeasuring", status_flag(&spectroscopy_run::status::measuring));
    on_call("IsPaused", status_flag(&spectroscopy_run::status::paused));
    on_call("IsMoving", status_flag(&spectroscopy_run::status::moving));
    on_call("IsFwdModulation", status_flag(&spectroscopy_run::status::forward));
    on_call("IsFwdPause", status_flag(&spectroscopy_run::status::forward_pause));
    on_call("IsBwdModulation", status_flag(&spectroscopy_run::status::backward));
    on_call("IsBwdPause", status_flag(&spectroscopy_run::status::backward_pause));
    on_call("Currentline", [&run](QVariantList&) { return QVariant(run.state().current_line); });

    // Line data: (group, channel, line, filter, conversion); the filter and
    // the conversion do not change the raw samples.
    on_call("GetLine2", [&run](QVariantList& a) {
        QVariantList samples;
        for (std::int32_t v : run.line(a[0].toInt(), a[1].toInt(), a[2].toInt())) samples << QVariant(int(v));
        return QVariant(samples);
    });
    // Gives physical values as text, where GetLine2 gives the raw integers. An empty line gives an
    // empty string.
    on_call("GetLine", [&run](QVariantList& a) {
        std::string text;
        char buffer[64];
        for (double v : run.physical_line(a[0].toInt(), a[1].toInt(), a[2].toInt())) {
            if (!text.empty()) text += ';';
            // to_chars writes the shortest text that reads back as the same double, with a decimal
            // point in any locale: 0.5 and 0.25 give "0.5;0.25". That takes at most 24 characters,
            // so the buffer suffices and the error code needs no test.
            const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
            text.append(buffer, r.ptr);
        }
        return QVariant(QString::fromStdString(text));
    });
    on_call("Min", [&run](QVariantList& a) { return QVariant(run.min(a[0].toInt(), a[1].toInt(), a[2].toInt())); });
    on_call("Range", [&run](QVariantList& a) { return QVariant(run.range(a[0].toInt(), a[1].toInt(), a[2].toInt())); });
    // As in the other setters below, the first three arguments are the indices that the matching
    // getter takes, and the fourth is the new value.
    on_call("SetMin",
            done([&run](QVariantList& a) { run.set_min(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toDouble()); }));
    on_call("SetRange", done([&run](QVariantList& a) {
                run.set_range(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toDouble());
            }));
    on_call("LinePoints",
            [&run](QVariantList& a) { return QVariant(run.line_points(a[0].toInt(), a[1].toInt(), a[2].toInt())); });
    on_call("LineMin",
            [&run](QVariantList& a) { return QVariant(run.line_min(a[0].toInt(), a[1].toInt(), a[2].toInt())); });
    on_call("LineRange",
            [&run](QVariantList& a) { return QVariant(run.line_range(a[0].toInt(), a[1].toInt(), a[2].toInt())); });
    on_call("SetLinePoints", done([&run](QVariantList& a) {
                run.set_line_points(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
            }));
    on_call("SetLineMin", done([&run](QVariantList& a) {
                run.set_line_min(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toDouble());
            }));
    on_call("SetLineRange", done([&run](QVariantList& a) {
                run.set_line_range(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toDouble());
            }));

    // The run has no part in this: the value is only kept as a setting, hence the capture of
    // `this`.
    on_call("ShowWindow", done([this](QVariantList& a) { store("WindowShown", a[0].toInt()); }));
}

}  // namespace kelvora::simulator::instrument
