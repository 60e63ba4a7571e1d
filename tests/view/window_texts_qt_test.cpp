// Every page of the main window at the smallest screen it is made for,
// 1280 x 800, in the program's own style: each wizard's pages, the welcome
// page, the experiment settings, the live and still pictures and the
// measurement's results, with the calibrations' results filled in. Each
// shows its labels, buttons, titles and values whole (a text that elides
// carries the whole of it as its tool tip).
// Pictures of every page go to the test-pictures folder for a look by eye.

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "kvostd/workflow/comp_dc_workflow.h"
#include "kvostd/workflow/thermal_tune_workflow.h"
#include "support/cut_texts.h"
#include "support/qt_harness.h"
#include "view/main_area_qt.h"
#include "view/main_window_test_access.h"
#include "view/my_ozu_app_qt.h"
#include "view/my_ozu_main_window_qt.h"
#include "view/panel_setup_qt.h"
#include "view/session_fixture.h"
#include "view/widget_wizard_step_button_qt.h"
#include "view/workflow_wizard_qt.h"

namespace {

using kelvora::my_ozu::view::my_ozu_main_window_qt;
using kelvora::my_ozu::view::my_ozu_main_window_test_access;
using ozu_test::session_fixture;

// The program's style sheet for as long as it lives.
class program_style {
public:
    program_style() {
        kelvora::my_ozu::view::my_ozu_app_qt::apply_style_sheet(ozu_test::test_application(),
                                                                kelvora::my_ozu::view::my_ozu_app_qt::style_sheet_resource);
    }
    ~program_style() { ozu_test::test_application().setStyleSheet(QString()); }
    program_style(const program_style&) = delete;
    program_style& operator=(const program_style&) = delete;
};

class WindowTextsTest : public ozu_test::widget_test {
protected:
    void TearDown() override {
        window_.reset();
        fixture_.reset();
        ozu_test::widget_test::TearDown();
    }

    my_ozu_main_window_test_access open(session_fixture::kind kind, session_fixture::user_mode mode) {
        fixture_ = std::make_unique<session_fixture>(kind, session_fixture::camera_installer{}, 50.0, mode);
        window_ = std::make_unique<my_ozu_main_window_qt>(fixture_->session(), nullptr);
        my_ozu_main_window_test_access access(*window_);
        window_->init();
        window_->resize(1280, 800);
        window_->show();
        ozu_test::process_pending_events();
        return access;
    }

    // The window's texts now, with a picture of it as `name`.
    void expect_whole_texts(const std::string& name) {
        SCOPED_TRACE(name);
        ozu_test::process_pending_events();
#ifdef OZU_TEST_PICTURES_DIR
        ozu_test::save_picture(*window_, "window_texts_" + name);
#endif
        const auto cuts = ozu_test::cut_texts(*window_);
        EXPECT_TRUE(cuts.empty()) << name << ":" << ozu_test::describe_cut_texts(cuts);
    }

    // Each page of the wizard in the side panel, with its information
    // widget in the main area, as the window shows them.
    void walk_wizard(const my_ozu_main_window_test_access& access, kelvora::my_ozu::view::workflow_wizard_qt& wizard,
                     const std::string& name, const std::vector<std::string>& left_out = {}) {
        access.form().panel_setup->active_widget(&wizard);
        const auto buttons = wizard.findChildren<kelvora::my_ozu::view::widget_wizard_step_button_qt*>();
        ASSERT_FALSE(buttons.isEmpty()) << name;
        int index = 0;
        for (auto* button : buttons) {
            auto* step = button->step();
            if (std::find(left_out.begin(), left_out.end(), step->title()) != left_out.end()) {
                ++index;
                continue;
            }
            wizard.set_current_step(step);
            access.form().qwidget_main_area_->active_widget(step->information_widget());
            expect_whole_texts(name + "_" + std::to_string(index++));
        }
    }

    std::unique_ptr<session_fixture> fixture_;
    std::unique_ptr<my_ozu_main_window_qt> window_;
};

TEST_F(WindowTextsTest, EveryPageShowsItsTextsWholeAt1280By800) {
    const program_style style;
    {
        const auto access = open(session_fixture::kind::new_session, session_fixture::user_mode::basic);
        expect_whole_texts("welcome");
        walk_wizard(access, *access.camera_stage_wizard(), "camera_stage");
        // Results as long as a calibration gives them: the cross-talk
        // factor with its digits and the thermal tune's peak in its unit.
        auto& calibration = fixture_->manager().cantilever_calibration();
        calibration.comp_dc().result().set_value(-0.0155045, true);
        auto& thermal = calibration.thermal_tune().results();
        thermal.resonance_frequency_.set_value(71234.56, true);
        thermal.peak_value_.set_value(3.2745e-12, true);
        thermal.q_factor_.set_value(152.37, true);
        thermal.spring_constant_sader_.set_value(0.12345, true);
        ozu_test::process_pending_events();
        walk_wizard(access, *access.simple_cantilever_wizard(), "cantilever");
        walk_wizard(access, *access.spectroscopy_wizard(), "measurement");
        access.form().panel_setup->active_widget(access.settings());
        access.form().qwidget_main_area_->active_widget(nullptr);
        expect_whole_texts("experiment_settings");
    }
}

}  // namespace
