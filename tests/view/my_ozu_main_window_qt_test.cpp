#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolBar>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

#include "kvoqt/ui/dyeable_progress_bar_qt.h"
#include "kvoqt/ui/widget_message_box_qt.h"
#include "kvoqt/ui/widget_params_bar_qt.h"
#include "kvoqt/util/log_widget_qt.h"
#include "support/qt_harness.h"
#include "view/main_area_qt.h"
#include "view/my_ozu_main_window_qt.h"
#include "view/panel_setup_qt.h"
#include "view/session_fixture.h"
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

    my_ozu_main_window_form& form() const { return *window.form_; }
    widget_image_area_qt* image_area() const { return window.image_area_; }
    QWidget* camera_stage_wizard() const { return window.workflow_wizard_camera_stage_calibration_.get(); }
    QWidget* simple_cantilever_wizard() const { return window.workflow_wizard_cantilever_calibration_.get(); }
    QWidget* expert_cantilever_wizard() const { return window.workflow_wizard_cantilever_calibration_expert_.get(); }
    workflow_wizard_spectroscopy_qt* spectroscopy_wizard() const { return window.workflow_wizard_spectroscopy_.get(); }
    setup_experiment_qt* settings() const { return window.setup_experiment_.get(); }
    kvoqt::ui::widget_message_box_qt* message_box() const { return window.message_box_.get(); }
    kvoqt::util::log_widget_qt* log_view() const { return window.log_widget_.get(); }
    widget_about_dlg_qt* about() const { return window.about_dialog_.get(); }
    QToolBar* tool_bar() const { return window.tool_bar_; }

    my_ozu_main_window_qt& window;
};

}  // namespace kelvora::my_ozu::view

namespace {

using kelvora::my_ozu::view::my_ozu_main_window_qt;
using kelvora::my_ozu::view::my_ozu_main_window_test_access;
using ozu_test::session_fixture;

class MainWindowTest : public ozu_test::widget_test {
protected:
    void TearDown() override {
        window_.reset();
        fixture_.reset();
        ozu_test::widget_test::TearDown();
    }

    my_ozu_main_window_test_access open(session_fixture::kind kind) {
        fixture_ = std::make_unique<session_fixture>(kind);
        window_ = std::make_unique<my_ozu_main_window_qt>(fixture_->session(), nullptr);
        window_->init();
        return my_ozu_main_window_test_access(*window_);
    }

    std::unique_ptr<session_fixture> fixture_;
    std::unique_ptr<my_ozu_main_window_qt> window_;
};

TEST_F(MainWindowTest, FormToolBarAndOwnedWindowsAfterConstruction) {
    const auto access = open(session_fixture::kind::offline);
    auto& form = access.form();
    my_ozu_main_window_qt& window = *window_;

    EXPECT_EQ(window.objectName(), QStringLiteral("my_ozu_main_window_qt"));
    EXPECT_EQ(window.minimumSize(), QSize(10, 10));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Fixture"));
    EXPECT_EQ(form.panel_setup->objectName(), QStringLiteral("panel_setup"));
    EXPECT_EQ(form.panel_setup->minimumWidth(), 360);
    EXPECT_EQ(form.panel_setup->maximumWidth(), 360);
    EXPECT_EQ(form.qwidget_main_area_->minimumSize(), QSize(250, 200));
    EXPECT_EQ(form.widget_parameters_bar_->maximumWidth(), 450);
    EXPECT_EQ(form.widget_parameters_bar_->height_reference(), form.centralwidget_);
    EXPECT_TRUE(form.widget_parameters_bar_->styleSheet().startsWith(
        QStringLiteral("QWidget#sci_line_edit_saved_qt,\nQWidget#sci_line_edit_auto_icon_qt\n{")));
    EXPECT_TRUE(form.widget_parameters_bar_->styleSheet().endsWith(
        QStringLiteral("QLineEdit:disabled\n{\n  color: #6F7376;\n  background-color: #232629;\n"
                       "  border: 1px solid #404346;\n}\n")));
    EXPECT_EQ(form.progress_bar->minimumHeight(), 1);
    EXPECT_EQ(form.progress_bar->maximumHeight(), 1);
    EXPECT_EQ(form.progress_bar->maximum(), 1000);
    EXPECT_FALSE(form.progress_bar->isTextVisible());
    EXPECT_TRUE(form.progress_bar->styleSheet().contains(QStringLiteral("background-color:rgb(238, 105, 36);")));
    EXPECT_EQ(form.qlabel_status_message_->toolTip(), QStringLiteral("Running Version: 1.3.3.4"));
    EXPECT_TRUE(window.statusBar()->isHidden());

    // The tool bar runs down the left edge.
    QToolBar* tool_bar = access.tool_bar();
    ASSERT_NE(tool_bar, nullptr);
    EXPECT_EQ(form.centralwidget_layout_->indexOf(tool_bar), 0);
    EXPECT_EQ(tool_bar->orientation(), Qt::Vertical);
    EXPECT_EQ(tool_bar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    const QList<QAction*> actions = tool_bar->actions();
    ASSERT_EQ(actions.size(), 9);
    const std::vector<std::pair<QString, QString>> items = {
        {QStringLiteral("Calibrate\nStage/Camera"), QStringLiteral("lens_correlation")},
        {QStringLiteral("Calibrate\nCantilever"), QStringLiteral("cantilever_calibration")},
        {QStringLiteral("Measurement"), QStringLiteral("measurement_setup")},
        {QStringLiteral("Experiment\nSettings"), QStringLiteral("experiment_settings")},
        {QString(), QString()},
        {QStringLiteral("Open"), QStringLiteral("open_file")},
        {QStringLiteral("Show Log"), QStringLiteral("logs")},
        {QStringLiteral("About"), QStringLiteral("help")},
        {QStringLiteral("Exit"), QStringLiteral("exit")},
    };
    for (int i = 0; i < actions.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actions[i]->text(), items[i].first);
        EXPECT_EQ(actions[i]->isCheckable(), i < 4);
        if (items[i].second.isEmpty()) continue;
        // Written without the leading slash, the path names the same file.
        const QString file = QStringLiteral(":my_ozu/rc/my_ozu/") + items[i].second + QStringLiteral("_28_orange.png");
        EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/my_ozu/rc/my_ozu/") + items[i].second +
                                  QStringLiteral("_28_orange.png")));
        EXPECT_FALSE(actions[i]->icon().isNull());
    }
    EXPECT_EQ(tool_bar->widgetForAction(actions[4])->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);

    // Owned widgets: hidden until a page shows them; two windows of their own.
    EXPECT_EQ(access.message_box()->parentWidget(), form.panel_setup);
    EXPECT_TRUE(access.message_box()->isHidden());
    EXPECT_TRUE(access.simple_cantilever_wizard()->isHidden());
    EXPECT_TRUE(access.expert_cantilever_wizard()->isHidden());
    EXPECT_TRUE(access.camera_stage_wizard()->isHidden());
    EXPECT_TRUE(access.settings()->isHidden());
    EXPECT_EQ(access.log_view()->parent(), nullptr);
    EXPECT_EQ(access.about()->parent(), nullptr);
}

}  // namespace
