/*
 * Wraps a reference to a main window and hands its inner widgets and actions to tests as plain
 * pointers. Two helpers go further and work out what is on display: the current page of the main
 * area and whether the side panel shows a given widget. Nothing is cached, so each call reads the
 * window's present state.
 */
#pragma once

// What the main window's tests read of its insides: the form, the widgets
// it owns and the actions of its tool bar.

#include <QAction>
#include <QStackedWidget>
#include <QString>
#include <QToolBar>
#include <QWidget>

#include "kvoqt/ui/widget_message_box_qt.h"
#include "kvoqt/util/log_widget_qt.h"
#include "view/main_area_qt.h"
#include "view/my_ozu_main_window_qt.h"
#include "view/panel_setup_qt.h"
#include "view/setup_experiment_qt.h"
#include "view/widget_about_dlg_qt.h"
#include "view/widget_image_area_qt.h"
#include "view/workflow_wizard_camera_stage_calibration_qt.h"
#include "view/workflow_wizard_cantilever_calibration_expert_qt.h"
#include "view/workflow_wizard_cantilever_calibration_qt.h"
#include "view/workflow_wizard_spectroscopy_qt.h"

namespace kelvora::my_ozu::view {

struct my_ozu_main_window_test_access {
    explicit my_ozu_main_window_test_access(my_ozu_main_window_qt& w) : window(w) {}

    // Dereferences the form pointer, so the window must have its form by then; both helpers below
    // go through it.
    my_ozu_main_window_form& form() const { return *window.form_; }
    widget_image_area_qt* image_area() const { return window.image_area_; }
    workflow_wizard_camera_stage_calibration_qt* camera_stage_wizard() const {
        // Ownership stays with the window: callers must not delete the result or keep it past the
        // window's own object.
        return window.workflow_wizard_camera_stage_calibration_.get();
    }
    workflow_wizard_cantilever_calibration_qt* simple_cantilever_wizard() const {
        return window.workflow_wizard_cantilever_calibration_.get();
    }
    workflow_wizard_cantilever_calibration_expert_qt* expert_cantilever_wizard() const {
        return window.workflow_wizard_cantilever_calibration_expert_.get();
    }
    workflow_wizard_spectroscopy_qt* spectroscopy_wizard() const { return window.workflow_wizard_spectroscopy_.get(); }
    setup_experiment_qt* settings() const { return window.setup_experiment_.get(); }
    kvoqt::ui::widget_message_box_qt* message_box() const { return window.message_box_.get(); }
    kvoqt::util::log_widget_qt* log_view() const { return window.log_widget_.get(); }
    widget_about_dlg_qt* about() const { return window.about_dialog_.get(); }
    QToolBar* tool_bar() const { return window.tool_bar_; }
    QAction* calibrate_stage_camera() const { return window.action_calibrate_stage_camera_; }
    QAction* show_log() const { return window.action_show_log_; }

    // The widget the main area shows.
    QWidget* main_area_page() const {
        // Looks the stack up by object name and uses the result directly, so the main area must
        // hold a stack of that name.
        return form()
            .qwidget_main_area_->findChild<QStackedWidget*>(QStringLiteral("active_widget_container_"))
            ->currentWidget();
    }
    // True while the side panel shows `widget`.
    bool panel_shows(QWidget* widget) const {
        // isVisibleTo asks whether the widget would be visible if the panel were, so the answer
        // does not depend on the window being on screen.
        return form().panel_setup->isAncestorOf(widget) && widget->isVisibleTo(form().panel_setup);
    }

    // A reference, so the window must outlive this object.
    my_ozu_main_window_qt& window;
};

}  // namespace kelvora::my_ozu::view
