// The experiment picture form over the camera/stage calibration wizard and
// its four step workflows on the simulated instrument: the picture it shows
// at init and after every report, pictures taken with the simulated
// overview camera, its button, and reports that come after it is gone.

#include "kvoqt/spm/widget_experiment_picture_form_qt.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <memory>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "kvoqt/spm/form_pictures.h"
#include "kvoqt/spm/widget_experiment_preview_qt.h"
#include "kvostd/util/experiment_image.h"
#include "kvostd/workflow/camera_stage_wizard_rig.h"
#include "support/eventually.h"
#include "support/program_pace.h"
#include "support/qt_harness.h"

namespace {

namespace spm = kelvora::kvoqt::spm;
using kelvora::kvostd::util::experiment_image;

// The picture as the preview must show it.
QImage experiment_picture_image(const cv::Mat& frame) {
    return QImage(frame.data, frame.cols, frame.rows, static_cast<int>(frame.step[0]), QImage::Format_RGB888).copy();
}

// A small picture of a colour ramp, distinct in every pixel row.
cv::Mat experiment_ramp_frame() {
    cv::Mat frame(48, 64, CV_8UC3);
    for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x) frame.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 4, y * 5, 200);
    return frame;
}

// The wizard with its steps on program time at twice real time, and the form
// over it. A picture is taken at a slower pace: it waits for the camera's
// frames within a bound of program time.
struct picture_form_rig {
    picture_form_rig() : steps(2.0) {}

    void make_form() {
        form = std::make_unique<spm::widget_experiment_picture_form_qt>();
        form->init(steps.wizard);
        form->resize(400, 300);
    }
    // What an operator's picture needs: the overview camera with its maps
    // and a cantilever position.
    void prepare_camera() {
        steps.use_camera(true);
        steps.rig.coordinates.position_for(camera_stage_wizard_test::core::cantilever_element_key,
                                           camera_stage_wizard_test::wizard_stage_key, {1e-3, 2e-3});
    }
    std::shared_ptr<experiment_image> take_picture() {
        const ozu_test::frame_wait_pace pace(*steps.rig.time);
        steps.wizard.take_experiment_picture(steps.camera);
        return steps.wizard.experiment_picture();
    }

    QPushButton* button() const { return form->findChild<QPushButton*>("qpush_button_take_picture_"); }
    QLabel* label() const { return form->findChild<QLabel*>("qlabel_current_picture_"); }
    spm::widget_experiment_preview_qt* preview() const {
        return form->findChild<spm::widget_experiment_preview_qt*>("qgraphics_view_current_picture_");
    }
    QImage shown() const { return preview()->pixmap().toImage().convertToFormat(QImage::Format_RGB888); }
    // Processes events until the preview shows `frame`.
    bool shows(const cv::Mat& frame) const {
        const QImage expected = experiment_picture_image(frame);
        return ozu_test::process_events_until([&] { return preview()->has_image() && shown() == expected; },
                                              ozu_test::eventually_limit);
    }

    camera_stage_wizard_test::camera_stage_wizard_rig steps;
    std::unique_ptr<spm::widget_experiment_picture_form_qt> form;
};

class ExperimentPictureFormTest : public ozu_test::widget_test {};

TEST_F(ExperimentPictureFormTest, ThePictureAtInitShowsOnlyWithPixelsAndTheButtonEmitsTheFormsOwnRequest) {
    enum class held { none, empty, ramp };
    const struct {
        const char* name;
        held picture;
    } cases[] = {{"no picture", held::none}, {"an empty picture", held::empty}, {"a picture", held::ramp}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        picture_form_rig rig;
        // Nothing else reads the handle before the form does.
        if (c.picture != held::none)
            rig.steps.cantilever_correlation.properties().experiment_picture = experiment_image::create(
                c.picture == held::ramp ? experiment_ramp_frame() : cv::Mat(), {}, {0, 0}, {1e-3, 1e-3});
        rig.make_form();
        ASSERT_TRUE(ozu_test::show_and_activate(*rig.form));
        const bool shown = c.picture == held::ramp;
        EXPECT_TRUE(rig.button()->isVisible());
        EXPECT_EQ(rig.label()->isVisible(), shown);
        EXPECT_EQ(rig.preview()->isVisible(), shown);
        if (shown) {
            EXPECT_TRUE(rig.shows(experiment_ramp_frame()));
        } else {
            ozu_test::process_pending_events();
            EXPECT_FALSE(rig.preview()->has_image());
        }

        // Nobody listens: a click does nothing. A listener has run when the
        // click returns, once per click.
        rig.button()->click();
        int requests = 0;
        auto listener = rig.form->take_picture_requested().connect([&] { ++requests; });
        rig.button()->click();
        EXPECT_EQ(requests, 1);
        rig.button()->click();
        EXPECT_EQ(requests, 2);
        // The form takes no picture itself.
        EXPECT_EQ(static_cast<bool>(rig.steps.wizard.experiment_picture()), c.picture != held::none);

        // Disabling concerns the button alone; a disabled button is not
        // clicked.
        rig.form->set_take_picture_enabled(false);
        EXPECT_FALSE(rig.button()->isEnabled());
        EXPECT_TRUE(rig.label()->isEnabled());
        EXPECT_TRUE(rig.preview()->isEnabled());
        EXPECT_EQ(rig.label()->isVisible(), shown);
        rig.button()->click();
        EXPECT_EQ(requests, 2);
        rig.form->set_take_picture_enabled(true);
        EXPECT_TRUE(rig.button()->isEnabled());
    }
}

TEST_F(ExperimentPictureFormTest, PicturesTakenWithTheOverviewCameraAppearAndEachNewOneReplacesTheLast) {
    picture_form_rig rig;
    rig.make_form();
    ASSERT_TRUE(ozu_test::show_and_activate(*rig.form));
    ASSERT_FALSE(rig.label()->isVisible());
    rig.prepare_camera();

    const auto first = rig.take_picture();
    ASSERT_TRUE(first);
    ASSERT_FALSE(first->frame().empty());
    EXPECT_TRUE(rig.shows(first->frame()));
    EXPECT_TRUE(rig.label()->isVisible());
    EXPECT_TRUE(rig.preview()->isVisible());
    // At the height its layout asks for, the preview is as high as it is
    // wide.
    rig.form->resize(400, rig.form->heightForWidth(400));
    ozu_test::process_pending_events();
    EXPECT_EQ(rig.preview()->width(), 400);
    EXPECT_EQ(rig.preview()->height(), rig.preview()->width());
    ozu_test::save_form_picture(*rig.form, "widget_experiment_picture_form_qt");

    // Elsewhere on the sample: another picture.
    rig.steps.rig.stage.goto_position({2e-3, 1e-3, rig.steps.rig.stage.position_z()}, false);
    const auto second = rig.take_picture();
    ASSERT_TRUE(second);
    ASSERT_NE(second, first);
    ASSERT_NE(experiment_picture_image(second->frame()), experiment_picture_image(first->frame()));
    EXPECT_TRUE(rig.shows(second->frame()));
    EXPECT_TRUE(rig.label()->isVisible());
}

TEST_F(ExperimentPictureFormTest, AReportThatComesAfterTheFormIsGoneReachesNothing) {
    picture_form_rig rig;
    rig.steps.cantilever_correlation.properties().experiment_picture =
        experiment_image::create(experiment_ramp_frame(), {}, {0, 0}, {1e-3, 1e-3});
    auto& report = rig.steps.cantilever_correlation.signals_pi().on_experiment_picture.target();
    rig.make_form();
    ASSERT_TRUE(ozu_test::show_and_activate(*rig.form));
    // Reported on a workflow thread: the form's work waits for the GUI
    // thread, which only gets to it once the form is gone.
    std::thread reporter([&] { report.emit(); });
    reporter.join();
    rig.form.reset();
    ozu_test::process_pending_events();
    // And reported once it is gone.
    report.emit();
    std::thread([&] { report.emit(); }).join();
    ozu_test::process_pending_events();

    // A new form still follows the reports.
    rig.make_form();
    ASSERT_TRUE(ozu_test::show_and_activate(*rig.form));
    const cv::Mat replaced(16, 16, CV_8UC3, cv::Scalar(10, 200, 30));
    rig.steps.cantilever_correlation.properties().experiment_picture =
        experiment_image::create(replaced, {}, {0, 0}, {1e-3, 1e-3});
    std::thread([&] { report.emit(); }).join();
    EXPECT_TRUE(rig.shows(replaced));
}

}  // namespace
