#pragma once

// The thermal-tune workflow's road to the controller's thermal tuning: the
// acquisition settings, start and stop with a callback once an acquisition
// has ended, the frequency list, single blocks and the current average, the
// controller's simple-harmonic-oscillator fits with the fitted curve, and
// the spring constant by Sader's method.
//
// Operations block until the controller has answered; while it is not
// connected getters give 0, 0.0, false or an empty list, the fits five 0.0,
// and the other operations do nothing. Counts keep their low 32 bits on the
// way out. The stopped callbacks run on the controller connection's poller
// thread, once per start, and stay connected for the accessor's life. The
// operations the workflow traces log their signature at debug level under
// "thermal_tune_accessor" before they forward.

#include <boost/current_function.hpp>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "kvostd/util/log.h"

namespace kelvora::kvostd::controller {

class thermal_tune_accessor {
public:
    // In the order of the controller's fit answer.
    struct sho_fit_parameters {
        double coefficient_a = 0.0;
        double coefficient_b = 0.0;
        double resonance_frequency = 0.0;
        double quality_factor = 0.0;
        double amplitude_density = 0.0;

        bool operator==(const sho_fit_parameters&) const = default;
    };

    virtual ~thermal_tune_accessor() = default;

    void start() {
        trace(BOOST_CURRENT_FUNCTION);
        do_start();
    }
    void stop() {
        trace(BOOST_CURRENT_FUNCTION);
        do_stop();
    }
    bool is_measuring() { return do_is_measuring(); }
    void freq_band_upper_bound(double value) {
        trace(BOOST_CURRENT_FUNCTION);
        do_freq_band_upper_bound(value);
    }
    double freq_band_upper_bound() { return do_freq_band_upper_bound(); }
    void freq_resolution(double value) {
        trace(BOOST_CURRENT_FUNCTION);
        do_freq_resolution(value);
    }
    double freq_resolution() { return do_freq_resolution(); }
    void block_count(std::uint64_t count) { do_block_count(count); }
    std::uint64_t block_count() { return do_block_count(); }
    void average_type(int type) { do_average_type(type); }
    int average_type() { return do_average_type(); }
    void cantilever_temperature(double value) {
        trace(BOOST_CURRENT_FUNCTION);
        do_cantilever_temperature(value);
    }
    double cantilever_temperature() { return do_cantilever_temperature(); }
    void freq_lower_bound(double value) {
        trace(BOOST_CURRENT_FUNCTION);
        do_freq_lower_bound(value);
    }
    double freq_lower_bound() { return do_freq_lower_bound(); }
    void freq_upper_bound(double value) {
        trace(BOOST_CURRENT_FUNCTION);
        do_freq_upper_bound(value);
    }
    double freq_upper_bound() { return do_freq_upper_bound(); }
    std::uint64_t current_block_count() {
        trace(BOOST_CURRENT_FUNCTION);
        return do_current_block_count();
    }
    std::vector<double> frequency_list() {
        trace(BOOST_CURRENT_FUNCTION);
        return do_frequency_list();
    }
    std::vector<double> block(std::uint64_t index) { return do_block(index); }
    std::vector<double> current_average() {
        trace(BOOST_CURRENT_FUNCTION);
        return do_current_average();
    }
    sho_fit_parameters simple_harmonic_osc_fit(std::vector<double> list_a, std::vector<double> list_b, double value_a,
                                               double value_b) {
        return do_simple_harmonic_osc_fit(std::move(list_a), std::move(list_b), value_a, value_b);
    }
    sho_fit_parameters simple_harmonic_osc_fit_on_current_average_and_bounds() {
        return do_simple_harmonic_osc_fit_on_current_average_and_bounds();
    }
    sho_fit_parameters simple_harmonic_osc_fit_on_current_average(double value_a, double value_b) {
        return do_simple_harmonic_osc_fit_on_current_average(value_a, value_b);
    }
    std::vector<double> simple_harmonic_osc_fit_curve(std::vector<double> frequencies,
                                                      const sho_fit_parameters& parameters) {
        trace(BOOST_CURRENT_FUNCTION);
        return do_simple_harmonic_osc_fit_curve(frequencies, parameters);
    }
    double calculate_spring_constant_sader(double value1, double value2, double value3, double value4, double value5,
                                           double value6) {
        trace(BOOST_CURRENT_FUNCTION);
        return do_calculate_spring_constant_sader(value1, value2, value3, value4, value5, value6);
    }
    void connect_stopped(std::function<void()> callback) {
        trace(BOOST_CURRENT_FUNCTION);
        do_connect_stopped(std::move(callback));
    }

protected:
    virtual void do_start() = 0;
    virtual void do_stop() = 0;
    virtual bool do_is_measuring() = 0;
    virtual void do_freq_band_upper_bound(double value) = 0;
    virtual double do_freq_band_upper_bound() = 0;
    virtual void do_freq_resolution(double value) = 0;
    virtual double do_freq_resolution() = 0;
    virtual void do_block_count(std::uint64_t count) = 0;
    virtual std::uint64_t do_block_count() = 0;
    virtual void do_average_type(int type) = 0;
    virtual int do_average_type() = 0;
    virtual void do_cantilever_temperature(double value) = 0;
    virtual double do_cantilever_temperature() = 0;
    virtual void do_freq_lower_bound(double value) = 0;
    virtual double do_freq_lower_bound() = 0;
    virtual void do_freq_upper_bound(double value) = 0;
    virtual double do_freq_upper_bound() = 0;
    virtual std::uint64_t do_current_block_count() = 0;
    virtual std::vector<double> do_frequency_list() = 0;
    virtual std::vector<double> do_block(std::uint64_t index) = 0;
    virtual std::vector<double> do_current_average() = 0;
    virtual sho_fit_parameters do_simple_harmonic_osc_fit(std::vector<double> list_a, std::vector<double> list_b,
                                                          double value_a, double value_b) = 0;
    virtual sho_fit_parameters do_simple_harmonic_osc_fit_on_current_average_and_bounds() = 0;
    virtual sho_fit_parameters do_simple_harmonic_osc_fit_on_current_average(double value_a, double value_b) = 0;
    virtual std::vector<double> do_simple_harmonic_osc_fit_curve(std::vector<double> frequencies,
                                                                 const sho_fit_parameters& parameters) = 0;
    virtual double do_calculate_spring_constant_sader(double value1, double value2, double value3, double value4,
                                                      double value5, double value6) = 0;
    virtual void do_connect_stopped(std::function<void()> callback) = 0;

private:
    static void trace(const char* signature) {
        util::log(util::log_level::debug, "thermal_tune_accessor", signature);
    }
};

}  // namespace kelvora::kvostd::controller
