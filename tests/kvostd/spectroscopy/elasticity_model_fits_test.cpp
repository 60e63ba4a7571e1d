/*
 * Checks the elasticity fits against curves computed here from known force laws, so the modulus of
 * 1e6 Pa and the contact point at 20 nm are the exact answers. A table pairs the fits with
 * noise-free data and a common call signature, and several tests loop over it from the same start
 * values. Other tests cover empty, mismatched and NaN input, what is logged or printed, and the
 * residual functors called directly without a solver. The expected forces rest on the constants
 * and helper laws below, so changing one of these shifts both the data and the expectations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvostd/spectroscopy/elasticity_model_fits/dmt_fit.h"
#include "kvostd/spectroscopy/elasticity_model_fits/hertz_fit.h"
#include "kvostd/spectroscopy/elasticity_model_fits/jkr_fit.h"
#include "kvostd/spectroscopy/elasticity_model_fits/pyramidal_regular_four_sided_fit.h"
#include "kvostd/spectroscopy/elasticity_model_fits/sneddon_cone_fit.h"
#include "kvostd/util/log.h"
#include "support/logged_records.h"

namespace {

using namespace kelvora::kvostd::spectroscopy;
using kelvora::kvostd::util::log_level;

using std::numbers::pi;
constexpr double e_modul = 1e6;          // Pa
constexpr double contact_point = 20e-9;  // m
constexpr double nu = 0.5;
constexpr double tip_radius = 10e-9;  // m
constexpr double half_angle = 30.0;   // degrees
constexpr double adhesion = 1e-9;     // N
constexpr double fit_nan = std::numeric_limits<double>::quiet_NaN();

const hertz_fit_config::constants hertz_constants{nu, tip_radius};
const dmt_fit_config::constants dmt_constants{nu, tip_radius};
const jkr_fit_config::constants jkr_constants{nu, tip_radius, adhesion};
const sneddon_cone_fit_config::constants cone_constants{nu, half_angle, pi};
const e_modul_config::solver_config model_solver{200, 1e-24, 1e-26, 1e-28};
// Half the true modulus and a contact point of 18 nm, so a fit that merely returned its start
// would fail the recovery test. The contact point lies below the true one on purpose: the first
// sample at 20.5 nm then starts with an indentation of +2.5 nm, where a 3/2 power is real.
const e_modul_config::coefficients start{0.5 * e_modul, contact_point - 2e-9};

// About 1.78e6 Pa, from 4/3 * 1e6 / 0.75. The Hertz, DMT and JKR laws below share this factor.
const double k = 4.0 / 3.0 * e_modul / (1.0 - nu * nu);
// The laws written out in this test need radians, while cone_constants carries the angle in
// degrees. 30 degrees gives a tangent of about 0.577.
const double tan_alpha = std::tan(half_angle * pi / 180.0);

// Needs x at or above the contact point; below it the power of a negative number is NaN.
double hertz_force(double x) {
    return k * std::sqrt(tip_radius) * std::pow(x - contact_point, 1.5);
}

// Gives the indentation for a force, not the force for an indentation, by way of the contact
// radius a. The force must be at least -adhesion, or the first root is NaN. At zero force a is
// about 28.2 nm and the result a * a / (3 * tip_radius), about 26.6 nm; at -adhesion it is
// negative, about -10.5 nm, so the pull-off point lies at x of about 9.5 nm. Taking the positive
// root of force + adhesion selects the stable branch.
double jkr_indentation(double force) {
    const double root_sum = std::sqrt(force + adhesion) + std::sqrt(adhesion);
    const double a = std::cbrt(tip_radius / k * root_sum * root_sum);
    return a * a / tip_radius - 4.0 / 3.0 * std::sqrt(a * adhesion / (k * tip_radius));
}

struct sampled_curve {
    std::vector<double> x;
    std::vector<double> y;
};

// 200 points from 0.5 nm to 100 nm beyond the contact point.
sampled_curve sampled(const std::function<double(double)>& force) {
    sampled_curve c;
    for (int i = 1; i <= 200; ++i) {
        c.x.push_back(contact_point + i * 0.5e-9);
        c.y.push_back(force(c.x.back()));
    }
    return c;
}

// 200 forces from 0 to 19.9 nN (all indent the sample), placed at c + delta(F).
sampled_curve sampled_jkr() {
    sampled_curve c;
    for (int i = 0; i < 200; ++i) {
        c.y.push_back(i * 0.1e-9);
        c.x.push_back(contact_point + jkr_indentation(c.y.back()));
    }
    return c;
}

using fit_call = std::function<e_modul_config::result(const std::vector<double>&, const std::vector<double>&,
                                                      const e_modul_config::coefficients&)>;

// The name is more than a label: it must equal the prefix of the fit's exception text. The closure
// binds the model's constants, so the tests can call the fits alike with x, y and start values.
struct model_case {
    std::string name;
    fit_call fit;
    sampled_curve data;
};

// Builds the table afresh on each call. PyramidLogsItsOutcome picks its entry by position, so the
// pyramid has to stay third. The DMT closures capture w by value because they outlive this
// function; with these constants w is 0.1 J/m^2.
std::vector<model_case> model_cases() {
    // DMT's pull-off force is the adhesion itself: R * w = A.
    const double w = adhesion / tip_radius;
    return {
        {"hertz_fit",
         [](const auto& x, const auto& y, const auto& c) { return hertz_fit(x, y, c, hertz_constants, model_solver); },
         sampled(hertz_force)},
        {"sneddon_cone_fit",
         [](const auto& x, const auto& y, const auto& c) {
             return sneddon_cone_fit(x, y, c, cone_constants, model_solver);
         },
         sampled([](double x) {
             return 2.0 / pi * tan_alpha * e_modul / (1.0 - nu * nu) * (x - contact_point) * (x - contact_point);
         })},
        {"pyramidal_regular_four_sided_fit",
         [](const auto& x, const auto& y, const auto& c) {
             return pyramidal_regular_four_sided_fit(x, y, c, cone_constants, model_solver);
         },
         sampled([](double x) {
             return 1.4906 / 2.0 * tan_alpha * e_modul / (1.0 - nu * nu) * (x - contact_point) * (x - contact_point);
         })},
        {"dmt_fit",
         [w](const auto& x, const auto& y, const auto& c) { return dmt_fit(x, y, w, c, dmt_constants, model_solver); },
         sampled([w](double x) { return hertz_force(x) - tip_radius * w; })},
        {"jkr_fit",
         [](const auto& x, const auto& y, const auto& c) { return jkr_fit(x, y, c, jkr_constants, model_solver); },
         sampled_jkr()},
    };
}

// The start is off by 50 % and 2 nm, and the fit must end within 1 % and 0.1 nm. Requiring more
// than zero steps proves that the solver moved.
TEST(ElasticityModelFitsTest, EachFitRecoversItsOwnForceLaw) {
    for (const auto& model : model_cases()) {
        const auto result = model.fit(model.data.x, model.data.y, start);
        EXPECT_TRUE(result.converged) << model.name << ": " << result.message;
        EXPECT_NEAR(result.e_modul, e_modul, 0.01 * e_modul) << model.name;
        EXPECT_NEAR(result.contact_point, contact_point, 0.1e-9) << model.name;
        EXPECT_GT(result.steps, 0) << model.name;
        EXPECT_FALSE(result.message.empty()) << model.name;
    }
}

TEST(ElasticityModelFitsTest, JkrRecoversItsLawBelowAndAboveZeroForce) {
    // Between the pull-off force -A and 0 the JKR law has a second, unstable
    // branch of the same force at a smaller contact radius; the fit must
    // follow the stable one, on which the indentation rises with the force.
    struct force_range {
        double first;  // N
        double last;   // N
    };
    const force_range ranges[] = {
        {-0.999 * adhesion, 0.0},  // adhesive part only, from next to pull-off
        {-0.5 * adhesion, 5e-9},   // across zero force
        {-adhesion, 20e-9},        // from the pull-off point itself
        {2e-9, 20e-9},             // pushing only
    };
    for (const auto& range : ranges) {
        sampled_curve data;
        for (int i = 0; i < 200; ++i) {
            // Dividing by 199 makes the last of the 200 forces equal range.last. For the range
            // that starts at -adhesion the first force + adhesion is exactly 0, the edge at which
            // the root is still real.
            data.y.push_back(range.first + (range.last - range.first) * i / 199.0);
            data.x.push_back(contact_point + jkr_indentation(data.y.back()));
        }
        const auto label = "forces " + std::to_string(range.first) + " to " + std::to_string(range.last);
        const auto result = jkr_fit(data.x, data.y, start, jkr_constants, model_solver);
        EXPECT_TRUE(result.converged) << label << ": " << result.message;
        // Far tighter than in the test of all models: 1 Pa and 1e-15 m. The data come from the
        // same law without noise, so a point fitted on the wrong branch would show up here.
        EXPECT_NEAR(result.e_modul, e_modul, 1e-6 * e_modul) << label;
        EXPECT_NEAR(result.contact_point, contact_point, 1e-15) << label;
    }
}

// With no residuals nothing pulls on the parameters, and that counts as converged. The contact
// point must come back bit for bit, while the modulus may differ by rounding, up to 5e-7 Pa.
TEST(ElasticityModelFitsTest, EmptyDataKeepTheStartValues) {
    for (const auto& model : model_cases()) {
        const auto result = model.fit({}, {}, start);
        EXPECT_NEAR(result.e_modul, start.e_modul, 1e-12 * start.e_modul) << model.name;
        EXPECT_EQ(result.contact_point, start.contact_point) << model.name;
        EXPECT_TRUE(result.converged) << model.name;
    }
}

TEST(ElasticityModelFitsTest, PyramidLogsItsOutcome) {
    const auto cases = model_cases();
    // A reference into cases, which must therefore live to the end of the test. The assertion on
    // the name catches a reordered table before the wrong fit is run.
    const auto& pyramid = cases[2];
    ASSERT_EQ(pyramid.name, "pyramidal_regular_four_sided_fit");
    e_modul_config::result result;
    const auto records = ozu_test::records_logged_while("pyramidal_regular_four_sided_fit", log_level::info,
                                                        [&] { result = pyramid.fit({}, {}, start); });
    ASSERT_EQ(records.size(), 1u);
    // rfind with position 0 can match at the start alone, so this is a prefix test. Empty data
    // keep the start contact point, hence the fixed 1.8e-08 below; the modulus and the step count
    // are left open.
    EXPECT_EQ(records[0].message.rfind("Final E: ", 0), 0u) << records[0].message;
    EXPECT_NE(records[0].message.find("; Contact Point: 1.8e-08; Steps: "), std::string::npos)
        << records[0].message;
}

TEST(ElasticityModelFitsTest, UnequalLengthsThrowTheFitsOwnTextAndLogNothing) {
    for (const auto& model : model_cases()) {
        // Stays empty if nothing is thrown, and then the comparison with the expected text fails.
        // The exception is caught inside the recorded callback, so the records are still returned
        // and can be checked.
        std::string text;
        const auto throw_records = ozu_test::records_logged_while("kvostd", log_level::error, [&] {
            try {
                model.fit({1e-8, 2e-8, 3e-8}, {1e-9, 2e-9}, start);
            } catch (const std::runtime_error& e) {
                text = e.what();
            }
        });
        EXPECT_EQ(text, model.name + ": data_x.size() != data_y.size()");
        EXPECT_TRUE(throw_records.empty()) << model.name;
    }
}

TEST(ElasticityModelFitsTest, JkrWithoutAdhesionDipFailsQuietly) {
    // A curve without negative force gives a negative adhesion: sqrt(A) and
    // so every residual is NaN.
    auto data = sampled(hertz_force);
    // The first Hertz force, at 0.5 nm indentation, is about +2e-12 N, so the adhesion passed on
    // is about -2e-12 N.
    const jkr_fit_config::constants no_dip{nu, tip_radius, -data.y.front()};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto result = jkr_fit(data.x, data.y, start, no_dip, model_solver);
    // Both captures end before the first expectation, since a failure message printed during a
    // capture would be swallowed.
    const auto out = testing::internal::GetCapturedStdout();
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(result.converged);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

TEST(ElasticityModelFitsTest, NoFitWritesToTheConsole) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Three runs per model: a normal fit, a start at 30 nm with the samples from 20.5 to 29.5 nm
    // below it, and input that is NaN throughout. The results are ignored, as the console output
    // is what counts.
    for (const auto& model : model_cases()) {
        model.fit(model.data.x, model.data.y, start);
        // Starting beyond the first points makes their residuals NaN.
        model.fit(model.data.x, model.data.y, {e_modul, contact_point + 10e-9});
        model.fit({fit_nan}, {fit_nan}, {fit_nan, fit_nan});
    }
    const auto out = testing::internal::GetCapturedStdout();
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

// Calls the functors as a solver would, with pointers to the parameters and to the residual. A
// model clamped to zero force below contact would give a residual of 0 here, because the measured
// force is 0, and would fail the checks.
TEST(ElasticityModelFitsTest, ResidualsAreNotClampedBelowTheContactPoint) {
    const double e = e_modul;
    const double c = contact_point;
    double r = 0.0;
    // 3/2 powers of a negative indentation are not real.
    hertz_fit_config::hertz_fit_residual(c - 1e-9, 0.0, hertz_constants)(&e, &c, &r);
    EXPECT_TRUE(std::isnan(r));
    dmt_fit_config::dmt_fit_residual(c - 1e-9, 0.0, dmt_constants, 1.0)(&e, &c, &r);
    EXPECT_TRUE(std::isnan(r));
    // The cone's square is real on both sides.
    sneddon_cone_fit_config::sneddon_cone_fit_residual(c - 1e-9, 0.0, cone_constants)(&e, &c, &r);
    // 0.75 is 1 - nu * nu and 1e-18 is the square of the -1 nm indentation, which gives about
    // 4.9e-13 N. With a measured force of 0 the residual is the negative of that.
    const double cone_force = 2.0 / pi * tan_alpha * e / 0.75 * 1e-18;
    EXPECT_NEAR(r, -cone_force, 1e-9 * cone_force);
    // Above c, measured minus model.
    hertz_fit_config::hertz_fit_residual(c + 4e-9, 1e-9, hertz_constants)(&e, &c, &r);
    EXPECT_NEAR(r, 1e-9 - hertz_force(c + 4e-9), 1e-24);
    // The JKR functor takes both parameters in one array, modulus first, unlike the others with
    // one pointer each. Its residual is a length: the measured indentation of 1 nm minus the 26.6
    // nm the law gives at zero force, about -25.6 nm.
    const double jkr_parameters[2] = {e, c};
    jkr_fit_config::jkr_fit_residual(c + 1e-9, 0.0, jkr_constants)(jkr_parameters, &r);
    EXPECT_NEAR(r, 1e-9 - jkr_indentation(0.0), 1e-20);
}

}  // namespace
