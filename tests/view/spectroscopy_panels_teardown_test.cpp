// The control bar and the results view are made and destroyed on the GUI
// thread while the workflows and providers they follow keep emitting on a
// worker: no slot may run into a destroyed panel, and no task posted for one
// may touch it (the sanitizer build sees what a plain build may not).

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "application/my_ozu_workflow_common.h"
#include "kvostd/spectroscopy/calculator_to_aggregation_average.h"
#include "kvostd/spectroscopy/data_provider_aggregation.h"
#include "kvostd/spectroscopy/data_provider_scalar.h"
#include "kvostd/spectroscopy/data_set.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "support/qt_harness.h"
#include "view/analysis_results_qt.h"
#include "view/session_fixture.h"
#include "view/widget_spec_control_qt.h"

namespace {

using kelvora::my_ozu::view::analysis_results_qt;
using kelvora::my_ozu::view::widget_spec_control_qt;
using panels_phase = kelvora::kvostd::spectroscopy::data_set::phase;
using panels_signal = kelvora::kvostd::spectroscopy::data_set::signal;
using panels_top_state = kelvora::my_ozu::application::my_ozu_workflow_common::state;

class SpectroscopyPanelsTeardownTest : public ozu_test::widget_test {};

TEST_F(SpectroscopyPanelsTeardownTest, PanelsDestroyedWhileTheirSourcesEmitStayQuiet) {
    ozu_test::session_fixture fixture(ozu_test::session_fixture::kind::offline);
    auto& automated = fixture.automated();
    try {
        automated.data_provider_scalar();
    } catch (const std::runtime_error&) {
        // The start job's configuration, until the fixture runs that job.
        automated.configure({});
    }
    auto& scalar = automated.data_provider_scalar();
    auto& aggregation = automated.data_provider_aggregation();
    auto& curves = automated.data_set();
    auto& top = fixture.main_workflow();
    auto signals = automated.signals_pi();

    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::string failure;
    std::atomic<bool> failed{false};
    std::thread emitter([&] {
        try {
            // Subscribers may keep the record, so it lives in shared ownership.
            const auto average =
                std::make_shared<kelvora::kvostd::spectroscopy::calculator_to_aggregation_average::result_data_avg>();
            average->mean_ = 1e-9;
            const std::string average_name =
                kelvora::kvostd::spectroscopy::calculator_to_aggregation_average::class_name();
            while (!stop.load()) {
                scalar.value_updated_.emit(0, 1e-9, kelvora::kvostd::util::unit{1}, panels_phase::forward,
                                           panels_signal::deflection, "Minimum", nullptr);
                aggregation.aggregate_updated_.emit(*average, kelvora::kvostd::util::unit{1}, panels_phase::backward,
                                                    panels_signal::deflection, "Slope", average_name, nullptr);
                top.signals_pi().on_state_changed.target().emit(panels_top_state::idle_spectroscopy);
                top.signals_pi().on_spectroscopy_changed.target().emit();
                signals.on_calculation_started.emit();
                curves.reset_.emit();
                signals.on_calculation_done.emit();
                ++rounds;
            }
        } catch (const std::exception& e) {
            failure = e.what();
            failed = true;
        }
    });

    int made = 0;
    const int rounds_before = rounds.load();
    for (; made < 40 || rounds.load() - rounds_before < 40; ++made) {
        auto view = std::make_unique<analysis_results_qt>();
        view->set_application(&fixture.session());
        auto bar = std::make_unique<widget_spec_control_qt>();
        bar->set_workflows(&top, &automated);
        QCoreApplication::processEvents();
        // Tasks for both are queued now; they must find the panels gone.
        bar.reset();
        view.reset();
        QCoreApplication::processEvents();
        if (failed.load()) break;
    }
    stop = true;
    emitter.join();
    ozu_test::process_pending_events();
    EXPECT_EQ(failure, "");
    EXPECT_GE(rounds.load() - rounds_before, 40);
}

}  // namespace
