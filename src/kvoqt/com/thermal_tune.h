#pragma once

// The thermal tune accessor on the scan head's "ThermalTuning" object. Every
// operation is one access by the accessor call pattern, every setting a
// property write. List answers are walked element by element (a non-number
// gives 0.0); fit answers give their first five elements, missing ones 0.0.
// A start registers a poll event (connected or not) that emits the stopped
// signal once "IsMeasuring" answers false.

#include <QVariant>

#include <cstdint>
#include <functional>
#include <vector>

#include "kvoqt/com/accessor_helper.h"
#include "kvostd/controller/thermal_tune_accessor.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvoqt::com {

class thermal_tune : public kvostd::controller::thermal_tune_accessor, public accessor_helper {
public:
    explicit thermal_tune(com_client_qt* client);
    // Removes the pending watches first; the slots go uncalled.
    ~thermal_tune() override;

    static std::vector<double> to_double_vector(const QVariant& list);
    static sho_fit_parameters to_fit(const QVariant& answer);

protected:
    void do_start() override;
    void do_stop() override;
    bool do_is_measuring() override;
    void do_freq_band_upper_bound(double value) override;
    double do_freq_band_upper_bound() override;
    void do_freq_resolution(double value) override;
    double do_freq_resolution() override;
    void do_block_count(std::uint64_t count) override;
    std::uint64_t do_block_count() override;
    void do_average_type(int type) override;
    int do_average_type() override;
    void do_cantilever_temperature(double value) override;
    double do_cantilever_temperature() override;
    void do_freq_lower_bound(double value) override;
    double do_freq_lower_bound() override;
    void do_freq_upper_bound(double value) override;
    double do_freq_upper_bound() override;
    std::uint64_t do_current_block_count() override;
    std::vector<double> do_frequency_list() override;
    std::vector<double> do_block(std::uint64_t index) override;
    std::vector<double> do_current_average() override;
    sho_fit_parameters do_simple_harmonic_osc_fit(std::vector<double> list_a, std::vector<double> list_b,
                                                  double value_a, double value_b) override;
    sho_fit_parameters do_simple_harmonic_osc_fit_on_current_average_and_bounds() override;
    sho_fit_parameters do_simple_harmonic_osc_fit_on_current_average(double value_a, double value_b) override;
    std::vector<double> do_simple_harmonic_osc_fit_curve(std::vector<double> frequencies,
                                                         const sho_fit_parameters& parameters) override;
    double do_calculate_spring_constant_sader(double value1, double value2, double value3, double value4,
                                              double value5, double value6) override;
    void do_connect_stopped(std::function<void()> callback) override;

private:
    template <class Value>
    Value read(const char* property);
    void write(const char* property, const QVariant& value);
    // A method answering a QVariant, with its arguments.
    template <class... Arguments>
    QVariant answer(const char* signature, Arguments... arguments);

    tolvo::sigslot_unorderedslots::signal<void()> stopped_signal_;
};

}  // namespace kelvora::kvoqt::com
