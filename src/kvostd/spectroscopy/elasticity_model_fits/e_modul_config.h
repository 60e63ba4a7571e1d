#pragma once

// Records shared by the contact-model fits (Hertz, Sneddon cone, four-sided
// pyramid, DMT, JKR): where a fit starts, how long the solver may work, and
// what it reports back.
//
// Units: Young's modulus in Pa, contact point in metres (a position on the
// curve's x axis, which grows towards and into the sample).

#include <cstdint>
#include <string>

namespace kelvora::kvostd::spectroscopy {

struct e_modul_config {
    e_modul_config() = delete;

    // Initial values of a fit.
    struct coefficients {
        double e_modul = 0.0;
        double contact_point = 0.0;
    };

    // Stopping rules handed to the solver unchanged.
    struct solver_config {
        std::int32_t max_num_iterations = 0;
        double function_tolerance = 0.0;
        double parameter_tolerance = 0.0;
        double gradient_tolerance = 0.0;
    };

    // The parameters as the solver left them, whether it converged, its own
    // closing message and the number of steps it accepted.
    struct result {
        double e_modul = 0.0;
        double contact_point = 0.0;
        bool converged = false;
        std::string message;
        std::int32_t steps = 0;
    };
};

}  // namespace kelvora::kvostd::spectroscopy
