/*
 * Simulates a deflection calibration whose outcome is computed at once but revealed later. Start
 * records the phase lengths and lets measure() fit the simulated curves into pending results.
 * state() derives the phase from the clock and, when the last one is over, moves the pending
 * results to the visible ones. The run lives in the calibration side, and its lock is taken anew
 * for each step, so state() must be called outside a deflection() callback.
 */
#include "simulator/instrument/deflection_calibration_object.h"

#include <algorithm>
#include <cmath>

#include "simulator/instrument/calibration_side.h"
#include "simulator/instrument/force_curve.h"

namespace kelvora::simulator::instrument {

namespace {

// Start and Stop must name the same activity, or Stop would not end what Start began.
constexpr const char* activity = "deflection calibration";

}  // namespace

deflection_calibration_object::deflection_calibration_object(std::shared_ptr<controller_server> owner)
    : sim_object(std::move(owner), QStringLiteral("DeflectionCalibration")) {
    default_setting("NumberOfCurves", 10);
    default_setting("NumberOfCurvesUsed", 10);
    default_setting("PercentOfCurveUsed", 30);
    default_setting("DataPointsForward", 512);
    default_setting("DataPointsBackward", 512);
    default_setting("RangeForward", 1e-6);
    default_setting("RangeBackward", 1e-6);
    default_setting("TimeForward", 0.5);
    default_setting("TimeBackward", 0.5);
    default_setting("DoApproach", true);
    calibration_side& side = server().calibration();

    // A value outside 0 to highest is dropped without an error and the stored one stays: writing 4
    // to ModOutput changes nothing.
    auto bounded = [this](const char* name, int highest) {
        on_write(name, [this, name, highest](const QVariant& v) {
            if (v.toInt() >= 0 && v.toInt() <= highest) store(name, v.toInt());
        });
    };
    bounded("ModOutput", 3);
    bounded("CurveDirection", 1);
    bounded("ForwardModulation", 1);
    bounded("BackwardModulation", 1);

    on_read("State", [this] { return QVariant(state()); });
    on_call("CheckForStaticDeflectionMode", [](QVariantList&) { return QVariant(true); });
    on_call("CheckForAdvancedMode", [](QVariantList&) { return QVariant(false); });
    // Builds a reader for one result field. state() comes first because nothing else publishes a
    // finished run; it has released the lock before deflection() takes it again.
    auto result = [this, &side](double deflection_calibration_state::*field) {
        return [this, &side, field](QVariantList&) {
            state();  // completes a run that has ended
            return QVariant(side.deflection([field](deflection_calibration_state& d) { return d.*field; }));
        };
    };
    on_call("GetResults_AvgDef", result(&deflection_calibration_state::average));
    on_call("GetResults_StdDeviation", result(&deflection_calibration_state::deviation));
    on_call("GetResults_StdDeviationPercent", result(&deflection_calibration_state::deviation_percent));

    on_call("Start", [this, &side](QVariantList&) {
        // Ignored while a run is under way, so its times and pending results are not overwritten.
        if (state() != 0) return QVariant();
        // With the defaults this is 10 * (0.5 + 0.5) = 10 s. A negative curve count takes no time.
        const double curves = std::max(0, setting("NumberOfCurves").toInt()) *
                              (setting("TimeForward").toDouble() + setting("TimeBackward").toDouble());
        // A tip already in contact needs no approach, so state 1 is skipped.
        const bool approach = setting("DoApproach").toBool() && !the_world().tip_in_contact();
        const time_point now = the_world().now();
        side.deflection([&](deflection_calibration_state& d) {
            d.running = true;
            ++d.number;
            d.start = now;
            d.approach = approach ? 1.0 : 0.0;
            d.curves = curves;
            d.evaluation = 0.5;
        });
        // The activity lasts as long as the three phases together, 11.5 s with the defaults and an
        // approach; a change to one phase must be made in both places.
        the_world().begin_activity(activity, (approach ? 1.0 : 0.0) + curves + 0.5);
        // Comes after the state is set, because measure() reads the run number that was just
        // raised.
        measure();
        return QVariant();
    });
    // Ends the run without publishing, so the result members keep the values of the last completed
    // run.
    on_call("Stop", [this, &side](QVariantList&) {
        side.deflection([](deflection_calibration_state& d) { d.running = false; });
        the_world().end_activity(activity);
        return QVariant();
    });
    // Clears the results, but only while idle. The run number survives, so later runs do not reuse
    // the noise keys of earlier ones.
    on_call("Reset", [this, &side](QVariantList&) {
        if (state() == 0) {
            side.deflection([](deflection_calibration_state& d) {
                const std::int64_t runs = d.number;
                d = deflection_calibration_state{};
                d.number = runs;
            });
        }
        return QVariant();
    });
}

// Answers the phase at the current time. With 1 s approach, 10 s curves and 0.5 s evaluation it is
// 1 until 1 s, 2 until 11 s, 3 until 11.5 s, then 0. The first call after the end also publishes
// the results.
int deflection_calibration_object::state() {
    const time_point now = the_world().now();
    return server().calibration().deflection([&](deflection_calibration_state& d) {
        if (!d.running) return 0;
        const double t = seconds_between(d.start, now);
        if (t < d.approach) return 1;
        if (t < d.approach + d.curves) return 2;
        if (t < d.approach + d.curves + d.evaluation) return 3;
        d.running = false;
        d.average = d.pending_average;
        d.deviation = d.pending_deviation;
        d.deviation_percent = d.pending_deviation_percent;
        return 0;
    });
}

// Builds one noise-free curve for the material under the tip, then fits it once per used curve
// with fresh detector noise. The slopes' mean and spread become the pending results.
void deflection_calibration_object::measure() {
    world& w = the_world();
    const cantilever_properties c = w.cantilever();
    const point_xy p = w.tip_sample_point();
    const material& m = w.specimen().material_at(p.x, p.y);
    const contact_site site{m.youngs_modulus, m.poisson_ratio, m.adhesion, c.tip_radius, c.spring_constant};
    ramp_plan ramp;
    ramp.forward_range = std::abs(setting("RangeForward").toDouble());
    ramp.backward_range = std::abs(setting("RangeBackward").toDouble());
    // At least two points, since a line needs two and `n - 2` below must not wrap around.
    ramp.forward_points = std::max(2, setting("DataPointsForward").toInt());
    ramp.backward_points = std::max(2, setting("DataPointsBackward").toInt());
    // The controller finds the surface first, as for spectroscopy.
    ramp.start_gap = 0.55 * ramp.forward_range;
    const force_curve curve = make_force_curve(ramp, site);

    const int count = std::max(0, setting("NumberOfCurves").toInt());
    const int used = std::clamp(setting("NumberOfCurvesUsed").toInt(), 0, count);
    const double percent = std::clamp(setting("PercentOfCurveUsed").toDouble(), 1.0, 100.0);
    // The evaluated part is the last PercentOfCurveUsed percent of the
    // samples where the tip presses on the sample: a line through free-air
    // samples as well would not be the contact slope.
    const std::size_t n = curve.forward.travel.size();
    // The index of the first sample that has travelled past the starting gap, or n when none has.
    const std::size_t contact_begin =
        static_cast<std::size_t>(std::find_if(curve.forward.travel.begin(), curve.forward.travel.end(),
                                              [&](double travel) { return travel > ramp.start_gap; }) -
                                 curve.forward.travel.begin());
    // Counts at least the last two samples as contact, even when the ramp never gets there; this
    // also keeps the clamp's lower bound of 2 within its upper one.
    const std::size_t in_contact = n - std::min(contact_begin, n - 2);
    // With 512 samples, 230 of them in contact, 30 percent is 69, so the fit starts at index 443.
    const std::size_t first =
        n - std::clamp<std::size_t>(static_cast<std::size_t>(std::lround(in_contact * percent / 100.0)), 2, in_contact);
    const std::int64_t run =
        server().calibration().deflection([](deflection_calibration_state& d) { return d.number; });
    std::vector<double> sensitivities;
    // Uses the last curves of the run: 3 out of 10 are k = 7, 8 and 9. The curve index is part of
    // the noise key, so each keeps its own noise.
    for (int k = count - used; k < count; ++k) {
        // A least-squares line of z over detector volts.
        double sv = 0.0, sz = 0.0, svv = 0.0, svz = 0.0;
        for (std::size_t i = first; i < n; ++i) {
            const double volts = curve.forward.deflection[i] / c.deflection_sensitivity +
                                 w.detector_noise() * w.noise().gaussian("deflection calibration",
                                                                         {run, k, static_cast<std::int64_t>(i)});
            const double z = curve.forward.travel[i];
            sv += volts;
            sz += z;
            svv += volts * volts;
            svz += volts * z;
        }
        const double count_used = static_cast<double>(n - first);
        // Zero when all voltages are equal; such a curve has no slope and is left out of the
        // average. Otherwise the slope is metres of travel per volt.
        const double denominator = count_used * svv - sv * sv;
        if (denominator > 0.0) sensitivities.push_back((count_used * svz - sv * sz) / denominator);
    }
    // Without any slope the loops do not run, so mean and deviation stay 0 and nothing is divided
    // by zero.
    double mean = 0.0;
    for (double s : sensitivities) mean += s / static_cast<double>(sensitivities.size());
    // The sample variance divides by one less than the number of slopes, but by at least 1, so a
    // single slope gives a deviation of 0.
    double variance = 0.0;
    for (double s : sensitivities)
        variance += (s - mean) * (s - mean) / std::max<double>(1.0, sensitivities.size() - 1.0);
    const double deviation = std::sqrt(variance);
    server().calibration().deflection([&](deflection_calibration_state& d) {
        // Ten times m/V, the controller's unit.
        d.pending_average = 10.0 * mean;
        d.pending_deviation = 10.0 * deviation;
        // Relative to the mean, so the factor of ten cancels out; a mean that is not positive
        // gives 0.
        d.pending_deviation_percent = mean > 0.0 ? 100.0 * deviation / mean : 0.0;
    });
}

}  // namespace kelvora::simulator::instrument
