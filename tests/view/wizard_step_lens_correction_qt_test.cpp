// The lens page of the camera/stage calibration wizard over a new session
// whose overview camera sees a chessboard on the stage through wide test
// optics: lenses chosen, created and removed on the shown camera, a whole
// lens calibration started from the page and its result kept, named or
// dropped, the wizard buttons over the workflow's states, Cancel, a camera
// without lens correction, and the page destroyed while reports still come.

#include "view/wizard_step_lens_correction_qt.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kvostd/app_framework/app_messages.h"
#include "kvostd/camera/lens/factories.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/lens_correction_workflow.h"
#include "simulator/cameras.h"
#include "support/lens_test_optics.h"
#include "support/logged_records.h"
#include "support/qt_harness.h"
#include "view/session_fixture.h"
#include "view/widget_image_area_controls_qt.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_spec_file_list_qt.h"
#include "view/widget_still_image_qt.h"
#include "view/widget_video_stream_qt.h"

namespace kelvora::my_ozu::view {

// Stands in the page's own namespace and not in the unnamed one below: a friend declaration in the
// page's header can name this type there, but a type of the unnamed namespace would be a different
// one.
struct wizard_step_lens_correction_test_access {
    static void enter(wizard_step_lens_correction_qt& page) { page.do_on_entry(); }
    static bool result_pending(const wizard_step_lens_correction_qt& page) { return page.result_pending_; }
    static bool result_confirmed(const wizard_step_lens_correction_qt& page) { return page.result_confirmed_; }
    // Hands out the page's own member, which changes with the next result or abort. Tests that
    // compare across runs therefore copy the correction or its uid first.
    static const kvostd::camera::lens_correction& pending_correction(const wizard_step_lens_correction_qt& page) {
        return page.pending_correction_;
    }
};

}  // namespace kelvora::my_ozu::view

namespace {

using namespace std::chrono_literals;
namespace cam = kelvora::kvostd::camera;
namespace sim_cameras = kelvora::simulator::cameras;
using kelvora::kvoqt::ui::workflow_wizard_step_qt;
using kelvora::kvostd::workflow::lens_correction_workflow;
using kelvora::my_ozu::view::widget_image_area_qt;
using kelvora::my_ozu::view::wizard_step_lens_correction_qt;
using lens_page_access = kelvora::my_ozu::view::wizard_step_lens_correction_test_access;
using lens_page_state = kelvora::kvostd::workflow::lens_correction_workflow_common::state;
using ozu_test::session_fixture;

// Compared letter by letter with the name of a fresh result and with the combo's text, and typed
// by hand as a name that Save has to refuse.
constexpr const char* lens_page_unsaved_name = "New Configuration(not saved)";

// The instrument's cameras on the fixture's world, the overview through the
// test optics over a chessboard on the stage.
std::vector<sim_cameras::world_camera> lens_page_chessboard_cameras(
    kelvora::simulator::instrument::world& world,
    std::shared_ptr<kelvora::simulator::instrument::controller_server> server) {
    // Filled by the installation below. The replacement camera is attached to this same scene, so
    // it looks at the world that the other cameras see, chessboard included.
    std::shared_ptr<sim_cameras::camera_scene> scene;
    auto cameras = sim_cameras::install_default_world_cameras(world, server, &scene);
    scene->set_chessboard(ozu_test::lens_test_square);
    // The default overview camera leaves the device table before its replacement is attached with
    // the first default description, so the two are not attached side by side.
    sim_cameras::device_table::instance().detach(cameras.at(0).device->description().device_path);
    // The replacement takes over index 0, so the returned list keeps its length and order.
    cameras[0] =
        sim_cameras::attach_world_camera(scene, sim_cameras::camera_view::overview, ozu_test::lens_test_optics(),
                                         sim_cameras::default_camera_descriptions().at(0));
    return cameras;
}

// The texts sent on the two message channels, with the questions' answers.
struct lens_page_messages {
    // Both slots capture this object, so it has to stay where it was built; the mutex member
    // already rules out copying and moving.
    lens_page_messages() {
        auto& channels = kelvora::kvostd::app_framework::app_messages::instance();
        errors_ = channels.error_channel.connect([this](auto message) {
            // The slot runs on whichever thread sends the message, so the lists are filled under
            // the lock.
            std::lock_guard lock(mutex);
            errors.push_back(message.text_);
        });
        infos_ = channels.info_channel.connect([this](auto message) {
            std::lock_guard lock(mutex);
            infos.push_back(message.text_);
            answers.push_back(message.answer_);
        });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return errors.size() + infos.size();
    }

    std::mutex mutex;
    std::vector<std::string> errors;
    std::vector<std::string> infos;
    // Runs parallel to infos: answers[i] replies to the question infos[i], with true for yes and
    // false for no. Both are filled under one lock, so their indices stay in step.
    std::vector<std::function<void(bool)>> answers;

private:
    // The connections are declared after the mutex and the lists, so they are destroyed first and
    // no slot can write into a list that is already gone.
    tolvo::sigslot_connection errors_;
    tolvo::sigslot_connection infos_;
};

// Plain texts and object names of the form, before the page is bound.
class LensPageFormTest : public ozu_test::widget_test {};

// Works on a page that was never given a workflow or an image area, so what is seen here comes
// from its constructor alone.
TEST_F(LensPageFormTest, ANewPageHasItsFormAndNothingPending) {
    wizard_step_lens_correction_qt page;
    EXPECT_FALSE(lens_page_access::result_pending(page));
    EXPECT_FALSE(lens_page_access::result_confirmed(page));
    EXPECT_EQ(lens_page_access::pending_correction(page), cam::lens_correction{});
    EXPECT_TRUE(lens_page_access::pending_correction(page).uid.is_nil());
    EXPECT_EQ(page.title(), "Camera Lens Setup");
    EXPECT_EQ(page.widget(), &page);
    EXPECT_EQ(page.information_widget(), nullptr);
    EXPECT_EQ(page.objectName(), QStringLiteral("wizard_step_lens_correction_qt"));
    EXPECT_GE(page.minimumHeight(), 500);

    struct text_case {
        const char* name;
        const char* text;
    };
    // The names are the lookup keys of findChild, which matches them exactly. Spellings such as
    // "lense" or "titel" have to stay the same here and in the form, or the part is not found.
    const std::vector<text_case> texts = {
        {"label_lense_", "Selected"},
        {"button_open_new_lens_", "New"},
        {"button_open_remove_lense_", "Remove"},
        {"label_lense_1", "New"},
        {"button_new_lens_", "Save"},
        {"button_new_lense_abort_", "Abort"},
        {"qlabel_result_titel_configurations_", "Lens Correction"},
        {"label_lense_8", "Selected"},
        {"label_lense_3", "Active"},
        {"button_open_new_correction_", "New"},
        {"button_open_remove_correction_", "Remove"},
        {"label_lense_4", "New"},
        {"label_lense_6", ""},
        {"qpush_button_start_stop_", "Start/Stop"},
        {"button_save_new_correction_", "Save"},
        {"button_new_correction_abort_", "Abort"},
    };
    // The table mixes labels and buttons. What is not a QLabel is taken for a QAbstractButton, so
    // a row for another kind of widget would need a branch of its own. The start button still
    // reads "Start/Stop" here; binding the page turns that into "Start".
    for (const auto& t : texts) {
        SCOPED_TRACE(t.name);
        auto* widget = page.findChild<QWidget*>(QString::fromLatin1(t.name));
        // Ends the test at a missing part, because both branches below use the pointer.
        ASSERT_NE(widget, nullptr);
        if (auto* label = qobject_cast<QLabel*>(widget))
            EXPECT_EQ(label->text(), QString::fromLatin1(t.text));
        else
            EXPECT_EQ(qobject_cast<QAbstractButton*>(widget)->text(), QString::fromLatin1(t.text));
    }
    for (const char* name :
         {"widget_lens_", "widget_lens_selection_", "widget_lens_actions_", "widget_new_lens_", "widget_new_lens_input",
          "widget_lens_add_actions_", "qline_edit_new_lens_name_", "combo_box_available_lenses_",
          "widget_lens_correction_", "widget_correction_selection_", "combo_box_available_corections_",
          "widget_correction_active_", "qcheck_box_corection_active_", "widget_correction_actions_",
          "widget_new_correction_", "widget_new_correction_input_", "qline_edit_new_correction_name_",
          "widget_new_lens_input_3", "widget_lens_add_actions_1"})
        EXPECT_NE(page.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_TRUE(page.findChild<QLabel*>(QStringLiteral("qlabel_step_description_"))
                    ->text()
                    .contains(QStringLiteral("Create for each physical lens an a lens with an appropiate name.")));
    EXPECT_TRUE(page.findChild<QLabel*>(QStringLiteral("qlabel_step_description_correction_"))
                    ->text()
                    .contains(QStringLiteral("The lens correction eliminates distortions caused by the lens.")));
    EXPECT_EQ(page.findChild<QComboBox*>(QStringLiteral("combo_box_available_lenses_"))->minimumWidth(), 220);
    EXPECT_EQ(page.findChild<QComboBox*>(QStringLiteral("combo_box_available_lenses_"))->maximumWidth(), 230);
}

// The page bound to a new session, with the overview camera shown in the
// image area; the calibration collects three views a fifth of a second
// apart.
class LensPageTest : public ozu_test::widget_test {
protected:
    // Each step rests on the one before: the session feeds the image area, the area has to report
    // its cameras before one can be shown, and the page is bound last, to a camera that already
    // delivers. The waits run the event loop, since these reports arrive through it.
    void SetUp() override {
        widget_test::SetUp();
        fixture_ = std::make_unique<session_fixture>(session_fixture::kind::new_session, lens_page_chessboard_cameras);
        workflow().properties().frame_count = 3;
        workflow().properties().capture_interval_ms = 200;
        area_ = std::make_unique<widget_image_area_qt>();
        // As the main window binds the image area.
        area_->still_image()->init(fixture_->session());
        area_->video_stream()->init(fixture_->session());
        area_->file_list()->init(&fixture_->session());
        area_->resize(533, 400);
        ASSERT_TRUE(ozu_test::show_and_activate(*area_));
        ASSERT_TRUE(ozu_test::process_events_until([&] { return area_->video_stream()->is_camera_view_ready(); }));
        ASSERT_TRUE(ozu_test::process_events_until([&] { return area_->video_stream()->is_camera_available(5); }));
        area_->show_overview_camera();
        ASSERT_EQ(area_->current_camera().category(), cam::camera_device_category::overview);
        // A shown camera need not have delivered a picture yet. Waiting for the first frame lets a
        // calibration started by a test find images from the beginning.
        ASSERT_TRUE(ozu_test::process_events_until([&] { return !camera().last_frame().empty(); }, 20s));
        make_page();
    }
    // Goes against the order of creation: the page refers to the area and the workflow, the area
    // to the session. The session therefore goes last, while the Qt harness is still up.
    void TearDown() override {
        page_.reset();
        area_.reset();
        fixture_.reset();
        widget_test::TearDown();
    }

    // Also used by a test to bind a second page. That test resets page_ first; otherwise the new
    // page would be built while the old one was still subscribed. Entry is called by hand, as
    // there is no wizard around the page to do it. A failed ASSERT leaves just this function, not
    // the test.
    void make_page() {
        page_ = std::make_unique<wizard_step_lens_correction_qt>();
        page_->resize(420, 520);
        page_->init(workflow(), area_.get());
        ASSERT_TRUE(ozu_test::show_and_activate(*page_));
        lens_page_access::enter(*page_);
    }

    // The workflow belongs to the session's manager, so the reference holds until fixture_ is
    // reset.
    lens_correction_workflow& workflow() { return fixture_->manager().lens_correction(); }
    // Asks the image area anew at each call, so after a switch of views the helpers below speak of
    // the camera shown then. Changes made through the returned object, such as an added lens, show
    // up in later calls.
    cam::camera_device camera() const { return area_->current_camera(); }

    // Finds a part by object name and type. A wrong type gives null just as a wrong name does; the
    // failure is recorded with the name, and the null pointer is still returned.
    template <class Widget = QWidget>
    Widget* part(const char* name) const {
        auto* found = page_->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // The click is delivered before this returns, so what the button's handler does directly can
    // be checked on the next line. What it posts or leaves to a worker still needs the event loop.
    void click(const char* name) { QTest::mouseClick(part<QPushButton>(name), Qt::LeftButton); }
    QComboBox* lens_combo() const { return part<QComboBox>("combo_box_available_lenses_"); }
    // Keeps the camera's order, which is also the order of the combo's entries. An index into this
    // list can therefore be used as a combo index.
    std::vector<std::string> lens_names() const {
        std::vector<std::string> names;
        for (const auto& lens : camera().lenses()) names.push_back(lens.name());
        return names;
    }
    // Checks on the way that each entry carries its text as item data too, so that reading either
    // gives the same name.
    std::vector<std::string> combo_texts(QComboBox* combo) const {
        std::vector<std::string> texts;
        for (int i = 0; i < combo->count(); ++i) {
            texts.push_back(combo->itemText(i).toStdString());
            EXPECT_EQ(combo->itemData(i).toString(), combo->itemText(i));
        }
        return texts;
    }
    // Shows what every refresh hides.
    void show_correction_group() {
        part("widget_lens_correction_")->show();
        part("qlabel_step_description_correction_")->show();
        // Laid out, so that a click finds its button.
        ozu_test::process_pending_events();
    }
    // isHidden() tells whether a widget was itself hidden, not whether it can be seen. A panel
    // inside this group can thus read as not hidden while the group around it is.
    bool correction_group_hidden() const {
        return part("widget_lens_correction_")->isHidden() && part("qlabel_step_description_correction_")->isHidden();
    }

    // Starts a calibration from the page and waits until its result is kept
    // on the lens. The workflow is idle before its report reaches the page,
    // and an earlier result may still be pending: only a new uid shows that
    // this run's result arrived.
    void calibrate() {
        // A run is started from the idle state only. A failed ASSERT in this helper returns to the
        // test, which then goes on with its own checks.
        ASSERT_TRUE(workflow().idle());
        // Copied before the click, as the accessor refers to the member that the new result
        // overwrites. On a page without an earlier result this is the nil uid, from which a fresh
        // uid differs as well.
        const auto previous = lens_page_access::pending_correction(*page_).uid;
        click("qpush_button_start_stop_");
        ASSERT_TRUE(workflow().running());
        ASSERT_TRUE(ozu_test::process_events_until(
            [&] {
                return workflow().idle() && lens_page_access::result_pending(*page_) &&
                       lens_page_access::pending_correction(*page_).uid != previous;
            },
            120s));
        // Handles what is still queued behind the result, so the caller sees the page after its
        // last refresh.
        ozu_test::process_pending_events();
    }

    std::unique_ptr<session_fixture> fixture_;
    std::unique_ptr<widget_image_area_qt> area_;
    std::unique_ptr<wizard_step_lens_correction_qt> page_;
    // Built with the test object, before SetUp runs. A count of zero at the end of a test
    // therefore also covers the opening of the session and the binding of the page.
    lens_page_messages messages_;
};

// Tries the ways a refresh can be set off. The correction group is shown by hand before each, so
// that finding it hidden afterwards proves the refresh ran.
TEST_F(LensPageTest, BindingAndEveryRefreshShowTheLensGroupOnly) {
    EXPECT_TRUE(part("widget_new_lens_")->isHidden());
    EXPECT_TRUE(part("widget_new_correction_")->isHidden());
    EXPECT_EQ(part<QPushButton>("qpush_button_start_stop_")->text(), QStringLiteral("Start"));
    EXPECT_EQ(page_->information_widget(), area_.get());
    EXPECT_TRUE(correction_group_hidden());
    EXPECT_EQ(combo_texts(lens_combo()), lens_names());
    EXPECT_EQ(lens_combo()->currentText().toStdString(), camera().current_lens().name());
    // Each refresh replaces the page's one subscription to the camera's
    // lens changes.
    auto lens_listeners = [&] { return camera().signals().lens_changed->connected_slot_count(); };
    // Taken with one page bound. Destroying the page has to lower it by exactly one, and binding a
    // new page has to bring it back; a refresh that added a subscription without dropping the old
    // one would raise it in the loop below.
    const std::size_t listeners = lens_listeners();
    page_.reset();
    EXPECT_EQ(lens_listeners(), listeners - 1);
    make_page();

    struct refresh_case {
        const char* name;
        std::function<void()> trigger;
        // A report from a worker reaches the page only through the event
        // loop.
        bool posted;
    };
    const std::vector<refresh_case> cases = {
        {"entry", [&] { lens_page_access::enter(*page_); }, false},
        {"image area change", [&] { Q_EMIT area_->widget_changed(); }, false},
        {"state reported on a worker",
         [&] {
             // Emitted on a second thread and joined at once, so the report has been made in full
             // before the checks, while its effect on the page still waits in the event queue.
             std::thread worker([&] { workflow().signals_pi().on_state_changed.target().emit(lens_page_state::idle); });
             worker.join();
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        show_correction_group();
        c.trigger();
        // A direct refresh has hidden the group by now. For the posted one the expectation is
        // false: the group must still be showing until the events are processed on the next line.
        EXPECT_EQ(correction_group_hidden(), !c.posted);
        ozu_test::process_pending_events();
        EXPECT_TRUE(correction_group_hidden());
        EXPECT_EQ(lens_listeners(), listeners);
    }
    EXPECT_EQ(messages_.count(), 0u);
}

TEST_F(LensPageTest, LensesAreChosenCreatedAndRemovedOnTheShownCamera) {
    // The overview camera comes with the lenses of the configuration file.
    const std::vector<std::string> given = lens_names();
    // The indices below, and the expected position 3 of the added L2, rest on there being exactly
    // three lenses.
    ASSERT_EQ(given.size(), 3u) << ::testing::PrintToString(given);
    const std::string first = given[0], second = given[1], third = given[2];
    EXPECT_EQ(combo_texts(lens_combo()), given);
    EXPECT_TRUE(lens_combo()->isEnabled());
    // Keeps the two lenses of one name, so their uids can tell later which of them was removed.
    std::vector<cam::camera_lens> twins;
    // Goes through the panel as an operator would and passes the name as typed. Trimming is left
    // to the page: " L2 " has to arrive as "L2", and "   " must not create a lens.
    auto save_new_lens = [&](const char* name) {
        click("button_open_new_lens_");
        EXPECT_FALSE(part("widget_new_lens_")->isHidden());
        EXPECT_TRUE(part("widget_lens_actions_")->isHidden());
        part<QLineEdit>("qline_edit_new_lens_name_")->setText(QString::fromLatin1(name));
        click("button_new_lens_");
    };
    // Choosing an entry makes that lens the camera's current one, so the lens removed here is the
    // current lens, and the camera falls back to "default".
    auto remove_lens_at = [&](int index) {
        lens_combo()->setCurrentIndex(index);
        click("button_open_remove_lense_");
    };

    struct lens_case {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> lenses;
        // The camera's current lens and the combo's text: a removed current
        // lens leaves the camera on its default lens, which is not listed.
        std::string current;
        // While the current lens is not listed, the combo shows its first entry. That is why shown
        // and current differ after a removal: "default" on the camera, the first lens in the
        // combo.
        std::string shown;
        bool choice_enabled;
        bool remove_enabled;
    };
    // The cases run in order on one camera, and each starts from the lenses the previous one left.
    // L2 sits at index 3 after three given lenses; two removals later a single lens remains.
    // Moving or dropping a case changes what the following ones have to expect.
    const std::vector<lens_case> cases = {
        {"New, L2, Save", [&] { save_new_lens(" L2 "); }, {first, second, third, "L2"}, "L2", "L2", true, true},
        {"L2 again", [&] { save_new_lens("L2"); }, {first, second, third, "L2"}, "L2", "L2", true, true},
        {"blanks only", [&] { save_new_lens("   "); }, {first, second, third, "L2"}, "L2", "L2", true, true},
        {"the first lens chosen",
         [&] { lens_combo()->setCurrentIndex(0); },
         {first, second, third, "L2"},
         first,
         first,
         true,
         true},
        {"L2 chosen", [&] { lens_combo()->setCurrentIndex(3); }, {first, second, third, "L2"}, "L2", "L2", true, true},
        {"Remove L2", [&] { remove_lens_at(3); }, {first, second, third}, "default", first, true, true},
        {"Remove the third", [&] { remove_lens_at(2); }, {first, second}, "default", first, true, true},
        // The lists say one lens; the idle rule, applied last, enables
        // Remove again.
        {"Remove the second", [&] { remove_lens_at(1); }, {first}, "default", first, false, true},
        // Only the lists are refreshed: the one-lens rule stays.
        {"a lens change of the camera", [&] { camera().select_lens(first); }, {first}, first, first, false, false},
        {"two lenses of one name, the first removed",
         [&] {
             // One lens is left at this point, so the list becomes first, L3, L3 and index 1 is
             // the earlier twin. The events are processed before the removal because the combo has
             // to list both first.
             for (int i = 0; i < 2; ++i) {
                 twins.push_back(cam::lens::create("L3", camera().category()));
                 camera().add_lens(twins.back());
             }
             ozu_test::process_pending_events();
             remove_lens_at(1);
         },
         {first, "L3"},
         "default",
         first,
         true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        // Lens changes of the camera can reach the page through the event loop, so the checks wait
        // for it.
        ozu_test::process_pending_events();
        EXPECT_EQ(lens_names(), c.lenses);
        EXPECT_EQ(camera().current_lens().name(), c.current);
        EXPECT_EQ(combo_texts(lens_combo()), c.lenses);
        EXPECT_EQ(lens_combo()->currentText().toStdString(), c.shown);
        EXPECT_EQ(lens_combo()->isEnabled(), c.choice_enabled);
        EXPECT_EQ(part("button_open_remove_lense_")->isEnabled(), c.remove_enabled);
        EXPECT_TRUE(part("widget_new_lens_")->isHidden());
        EXPECT_FALSE(part("widget_lens_actions_")->isHidden());
        EXPECT_TRUE(correction_group_hidden());
    }
    // Guards the index below in case the twin case did not run through.
    ASSERT_EQ(twins.size(), 2u);
    // The names cannot tell the twins apart, since either one left behind would read "L3". The uid
    // shows that the chosen one went and the later one stayed.
    EXPECT_EQ(camera().lenses().back().uid(), twins[1].uid());
    EXPECT_EQ(messages_.count(), 0u);
}

// Saving also selects the new lens, so the current lens is the one to examine. It starts without
// corrections, and the check box has to follow its switched-off state.
TEST_F(LensPageTest, ANewLensTakesTheCamerasCategoryWithCorrectionOff) {
    click("button_open_new_lens_");
    part<QLineEdit>("qline_edit_new_lens_name_")->setText(QStringLiteral("L2"));
    click("button_new_lens_");
    const cam::camera_lens lens = camera().current_lens();
    ASSERT_EQ(lens.name(), "L2");
    EXPECT_FALSE(lens.uid().is_nil());
    EXPECT_EQ(lens.description().camera_category, cam::camera_device_category::overview);
    EXPECT_FALSE(lens.correction_enabled());
    EXPECT_TRUE(lens.corrections().empty());
    EXPECT_FALSE(part<QCheckBox>("qcheck_box_corection_active_")->isChecked());
}

// What the page shows of the workflow's state: the start/stop text and the
// three wizard button states (0 hidden, 1 disabled, 2 enabled).
struct lens_page_buttons {
    std::string start_stop;
    int next;
    int back;
    int cancel;
    bool operator==(const lens_page_buttons&) const = default;
};

// GoogleTest finds this through the type's namespace, so it has to stay in the same one. A failed
// comparison of the recorded states then prints readable text instead of raw bytes.
void PrintTo(const lens_page_buttons& b, std::ostream* os) {
    *os << b.start_stop << " next " << b.next << " back " << b.back << " cancel " << b.cancel;
}

// A hidden button counts as hidden whatever its enabled flag says: visible false with enabled true
// gives 0, not 2.
int lens_page_button_state(bool visible, bool enabled) {
    if (!visible) return workflow_wizard_step_qt::hidden;
    return enabled ? workflow_wizard_step_qt::enabled : workflow_wizard_step_qt::disabled;
}

// Holds the workflow in its calculation until released, so that the page
// can be seen in that state; released at the latest when it goes.
class lens_calculation_gate {
public:
    // The slot runs on the thread that reports the state and blocks there, which keeps the
    // workflow in its calculation. Other states return at once. The wait is bounded, so a release
    // that never comes delays the run by 120 s at most.
    explicit lens_calculation_gate(lens_correction_workflow& workflow) {
        connection_ = workflow.signals_pi().on_state_changed.connect([this](lens_page_state state) {
            if (state != lens_page_state::calculating) return;
            // Set before the wait begins, so that the test can see the workflow being held.
            reached_ = true;
            released_.wait_for(120s);
        });
    }
    // Before the connection goes: its disconnect waits for a held worker.
    ~lens_calculation_gate() { release(); }

    bool reached() const { return reached_; }
    void release() {
        // A promise accepts its value once and throws on a second try. The flag lets release() be
        // called by hand and again by the destructor.
        std::call_once(once_, [this] { release_.set_value(); });
    }

private:
    // The order of the members matters: released_ is made from release_, and connection_ stands
    // last so that it is destroyed first, while everything its slot uses still exists.
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    std::once_flag once_;
    // Written on the workflow's thread and read by the test on the GUI thread.
    std::atomic<bool> reached_{false};
    tolvo::sigslot_connection connection_;
};

// Follows one run through running, calculating and idle, then compares the kept result with the
// workflow's own, then takes Next through its question. The second half needs the unsaved result
// of the first, so the parts cannot be reordered.
TEST_F(LensPageTest, ACalibrationKeepsItsResultOnTheCurrentLensAndTheButtonsFollowTheWorkflow) {
    auto buttons = [&] {
        return lens_page_buttons{
            part<QPushButton>("qpush_button_start_stop_")->text().toStdString(),
            lens_page_button_state(page_->next_button_visible(), page_->next_button_enabled()),
            lens_page_button_state(page_->back_button_visible(), page_->back_button_enabled()),
            lens_page_button_state(page_->cancel_button_visible(), page_->cancel_button_enabled())};
    };
    int changes = 0;
    // The connection is held in a local for the length of the test. It is declared after the
    // counter its slot refers to and so goes before it.
    auto changed = page_->changed_signal().connect([&] { ++changes; });
    std::vector<lens_page_buttons> seen;
    {
        // The gate lives in this block alone. Its end releases the workflow, and the wait for idle
        // after the block depends on that.
        lens_calculation_gate gate(workflow());
        click("qpush_button_start_stop_");
        // The start reports running on the GUI thread, at once.
        EXPECT_EQ(changes, 1);
        seen.push_back(buttons());
        // These parts could change the lens or its corrections under the running calibration, so
        // the page has to lock them as soon as the run starts.
        for (const char* name : {"button_open_new_lens_", "button_open_remove_lense_", "button_new_lens_",
                                 "qcheck_box_corection_active_", "button_save_new_correction_"})
            EXPECT_FALSE(part(name)->isEnabled()) << name;
        // The gate being reached says only that the workflow is calculating; the page hears of it
        // through the event loop. The disabled Cancel button shows that the page has taken the
        // report in, so the snapshot below is not still that of the running state.
        ASSERT_TRUE(
            ozu_test::process_events_until([&] { return gate.reached() && !page_->cancel_button_enabled(); }, 120s));
        seen.push_back(buttons());
    }
    // Idle alone would be too early, as the result reaches the page after the workflow has come to
    // rest.
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return workflow().idle() && lens_page_access::result_pending(*page_); }, 120s));
    ozu_test::process_pending_events();
    seen.push_back(buttons());
    EXPECT_EQ(seen, (std::vector<lens_page_buttons>{
                        {"Stop", 1, 1, 2},   // running
                        {"Stop", 1, 1, 1},   // calculating: nothing to press, the text kept
                        {"Start", 2, 2, 2},  // idle
                    }));
    // One change for each of the three states is the least; further refreshes are allowed.
    EXPECT_GE(changes, 3);

    // The result, copied under a fresh uid and the placeholder name, is the
    // lens's active and switched-on correction.
    ASSERT_TRUE(workflow().calibrated());
    const cam::lens_correction pending = lens_page_access::pending_correction(*page_);
    // The page's copy differs from the workflow's result in uid and name alone. Setting just those
    // two here lets one comparison cover the rest of the correction.
    cam::lens_correction expected = workflow().properties().result;
    EXPECT_GT(expected.focal_length_x, 0.0);
    EXPECT_TRUE(expected.uid.is_nil());
    EXPECT_FALSE(pending.uid.is_nil());
    expected.uid = pending.uid;
    expected.name = lens_page_unsaved_name;
    EXPECT_EQ(pending, expected);
    cam::camera_lens lens = camera().current_lens();
    ASSERT_FALSE(lens.corrections().empty());
    EXPECT_EQ(lens.corrections().back(), pending);
    EXPECT_EQ(lens.current_correction().uid, pending.uid);
    EXPECT_TRUE(lens.correction_enabled());
    EXPECT_TRUE(part<QCheckBox>("qcheck_box_corection_active_")->isChecked());
    EXPECT_TRUE(part("button_save_new_correction_")->isEnabled());
    EXPECT_EQ(part<QComboBox>("combo_box_available_corections_")->currentText(),
              QString::fromLatin1(lens_page_unsaved_name));
    EXPECT_TRUE(correction_group_hidden());

    // Next asks before the unsaved result is left; leaving the page and
    // coming back forgets the question.
    EXPECT_FALSE(page_->next());
    EXPECT_EQ(messages_.infos, std::vector<std::string>{"Current Camera Lens is not saved"});
    lens_page_access::enter(*page_);
    // Goes through without a second question, although the result was never saved: the entry has
    // cleared the pending state.
    EXPECT_TRUE(page_->next());
    EXPECT_EQ(messages_.infos.size(), 1u);

    // A second run: a no keeps the page, a yes lets the next Next leave.
    calibrate();
    EXPECT_NE(lens_page_access::pending_correction(*page_).uid, pending.uid);
    EXPECT_EQ(camera().current_lens().corrections().size(), lens.corrections().size());
    EXPECT_FALSE(page_->next());
    ASSERT_EQ(messages_.answers.size(), 2u);
    // Answering no changes nothing for the next attempt, so Next is refused again and a third
    // question is sent. Index 1 is the question of the second run, index 2 the one after this no.
    messages_.answers[1](false);
    EXPECT_FALSE(page_->next());
    ASSERT_EQ(messages_.answers.size(), 3u);
    // The yes does not leave the page by itself; it lets the following call of next() succeed
    // without a further question.
    messages_.answers[2](true);
    EXPECT_TRUE(page_->next());
    EXPECT_EQ(messages_.infos.size(), 3u);
    EXPECT_TRUE(messages_.errors.empty());

    // The page with the new-lens panel open.
    click("button_open_new_lens_");
    ozu_test::process_pending_events();
    const QImage picture = ozu_test::save_picture(*page_, "wizard_step_lens_correction_qt");
    ASSERT_EQ(picture.size(), QSize(420, 520));
    // Looks at every second pixel in both directions, 210 by 260 or 54600 samples, and counts
    // those unlike the corner. A page painted in one colour would give 0, so more than 200 shows
    // that there is something drawn.
    int differing = 0;
    const QColor corner = picture.pixelColor(0, 0);
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2)
            if (!ozu_test::colors_near(picture.pixelColor(x, y), corner)) ++differing;
    EXPECT_GT(differing, 200);
}

// Starts from one calibrated result, tries to save it under several names, and then uses the named
// result as the state that a dropped later one has to restore.
TEST_F(LensPageTest, ANamedResultIsKeptAndAnAbortedOneDropped) {
    // What the lens applies: its active correction, and whether it is on.
    const auto applied = [&] {
        // Uid and switch are compared together, since restoring one without the other would still
        // change what the lens applies.
        const cam::camera_lens lens = camera().current_lens();
        return std::pair{lens.current_correction().uid, lens.correction_enabled()};
    };
    calibrate();
    const cam::lens_correction stored = lens_page_access::pending_correction(*page_);
    ASSERT_EQ(applied(), std::pair(stored.uid, true));
    auto name_field = [&] { return part<QLineEdit>("qline_edit_new_correction_name_"); };

    struct save_case {
        const char* typed;
        bool refused;
        std::string name;
    };
    // Nothing typed, blanks and the placeholder itself all count as no name. The accepted name
    // comes last, because the refused ones have to meet a result that is still unnamed. " C1 " is
    // stored trimmed, as "C1".
    const std::vector<save_case> cases = {
        {"", true, lens_page_unsaved_name},
        {"   ", true, lens_page_unsaved_name},
        {lens_page_unsaved_name, true, lens_page_unsaved_name},
        {" C1 ", false, "C1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Needed in every round: the save of the round before has hidden the group again, and its
        // buttons could not be clicked.
        show_correction_group();
        click("button_open_new_correction_");
        ozu_test::process_pending_events();
        EXPECT_FALSE(part("widget_new_correction_")->isHidden());
        EXPECT_TRUE(part("widget_correction_actions_")->isHidden());
        name_field()->setText(QString::fromLatin1(c.typed));
        // The list of errors grows over the rounds, so a refusal is recognised by one more entry
        // than before the click, not by the list being filled.
        const std::size_t errors = messages_.errors.size();
        click("button_save_new_correction_");
        EXPECT_EQ(messages_.errors.size(), errors + (c.refused ? 1 : 0));
        if (c.refused && !messages_.errors.empty()) {
            EXPECT_EQ(messages_.errors.back(), "Lens Correction Name Missing.");
        }
        // A refusal leaves the panels as they were.
        EXPECT_EQ(part("widget_new_correction_")->isHidden(), !c.refused);
        EXPECT_EQ(part("widget_correction_actions_")->isHidden(), c.refused);
        EXPECT_TRUE(correction_group_hidden());
        const auto corrections = camera().current_lens().corrections();
        ASSERT_FALSE(corrections.empty());
        EXPECT_EQ(corrections.back().uid, stored.uid);
        EXPECT_EQ(corrections.back().name, c.name);
        // Naming has to rename the entry in place. A second entry with the same uid would pass the
        // checks of the last one above.
        EXPECT_EQ(std::count_if(corrections.begin(), corrections.end(),
                                [&](const cam::lens_correction& k) { return k.uid == stored.uid; }),
                  1);
        // Named or not, the result stays applied.
        EXPECT_EQ(applied(), std::pair(stored.uid, true));
        EXPECT_TRUE(part<QCheckBox>("qcheck_box_corection_active_")->isChecked());
    }
    // Being named, the result no longer needs the question, so Next leaves at once and no info
    // message has been sent.
    EXPECT_TRUE(lens_page_access::result_confirmed(*page_));
    EXPECT_TRUE(page_->next());
    EXPECT_TRUE(messages_.infos.empty());

    // A result dropped from the correction panel leaves the lens as it was,
    // applying what it applied before: the named result, switched on, or,
    // after the operator switched correction off, nothing.
    for (const bool on_before : {true, false}) {
        SCOPED_TRACE(on_before ? "correction on before" : "correction off before");
        // Sets the state that the abort has to bring back. In the second round correction is off
        // while the named result is still the active one, so both halves of the pair have to be
        // restored separately.
        camera().current_lens().correction_enabled(on_before);
        ASSERT_EQ(applied(), std::pair(stored.uid, on_before));
        name_field()->clear();
        // Taken before the run and compared as a whole after the abort, so a changed name, value
        // or order would be noticed as well as a leftover entry.
        const auto before = camera().current_lens().corrections();
        calibrate();
        const cam::lens_correction dropped = lens_page_access::pending_correction(*page_);
        // The earlier result has been named, so the new one is added beside it instead of taking
        // its place.
        EXPECT_EQ(camera().current_lens().corrections().size(), before.size() + 1);
        // The new result is switched on by the run itself, also in the round that began with
        // correction off. Without this step the restoring below would prove nothing.
        EXPECT_EQ(applied(), std::pair(dropped.uid, true));
        show_correction_group();
        click("button_open_new_correction_");
        ozu_test::process_pending_events();
        click("button_new_correction_abort_");
        EXPECT_EQ(camera().current_lens().corrections(), before);
        EXPECT_EQ(applied(), std::pair(stored.uid, on_before));
        EXPECT_FALSE(dropped.uid.is_nil());
    }
    EXPECT_FALSE(lens_page_access::result_pending(*page_));
    EXPECT_EQ(lens_page_access::pending_correction(*page_), cam::lens_correction{});
    EXPECT_TRUE(part("widget_new_correction_")->isHidden());
    EXPECT_FALSE(part("widget_correction_actions_")->isHidden());
    EXPECT_TRUE(page_->next());
    EXPECT_TRUE(messages_.infos.empty());
}

TEST_F(LensPageTest, CancelAbortsARunningCalibrationAndLetsAnIdleWorkflowGo) {
    // Counts the abort events that the state machine logs while the body runs. On an idle workflow
    // the event leaves no change of state to look at, so the log is where it shows. A record
    // counts 1 if it holds both texts, otherwise 0.
    auto abort_events = [&](const std::function<void()>& body) {
        int count = 0;
        for (const auto& message : ozu_test::messages(
                 ozu_test::records_logged_while("StateMachine", kelvora::kvostd::util::log_level::debug, body)))
            count += message.find("ProcessEvent") != std::string::npos &&
                     message.find("lens_correction_workflow_sm::abort_e") != std::string::npos;
        return count;
    };
    // Idle: the wizard may cancel, and the workflow is told all the same.
    EXPECT_EQ(abort_events([&] { EXPECT_TRUE(page_->cancel()); }), 1);
    EXPECT_TRUE(workflow().idle());

    // Running: the run ends and the page stays. More views than the run can
    // collect before the cancel, however slowly the test goes, keep it
    // running until then. The run switches correction off; ended without a
    // result, it leaves the lens applying what it applied before.
    const auto applied = [&] {
        const cam::camera_lens lens = camera().current_lens();
        return std::pair{lens.current_correction().uid, lens.correction_enabled()};
    };
    const auto before = applied();
    // With correction off from the start, the wait below would be over at once and the final
    // comparison could not show that anything was restored.
    ASSERT_TRUE(before.second) << "the lens applies a correction";
    // At 200 ms between views, 1000 of them take at least 200 s, well beyond the 60 s that the
    // wait before the cancel may last.
    workflow().properties().frame_count = 1000;
    click("qpush_button_start_stop_");
    ASSERT_TRUE(workflow().running());
    // The cancel has to come after the run has switched correction off, so that there is something
    // to bring back.
    ASSERT_TRUE(ozu_test::process_events_until([&] { return !camera().current_lens().correction_enabled(); }, 60s));
    EXPECT_EQ(abort_events([&] { EXPECT_FALSE(page_->cancel()); }), 1);
    // The workflow is idle before its report reaches the page.
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            // The text turns to "Start" when the page has handled the idle report, so both
            // conditions together mean that workflow and page are done.
            return workflow().idle() &&
                   part<QPushButton>("qpush_button_start_stop_")->text() == QStringLiteral("Start");
        },
        60s));
    ozu_test::process_pending_events();
    EXPECT_FALSE(lens_page_access::result_pending(*page_));
    EXPECT_EQ(part<QPushButton>("qpush_button_start_stop_")->text(), QStringLiteral("Start"));
    EXPECT_TRUE(page_->next_button_enabled());
    // Active correction and switch are both as before the run, although the run had turned the
    // switch off.
    EXPECT_EQ(applied(), before);
}

TEST_F(LensPageTest, StartOnACameraWithoutLensCorrectionReportsTheRefusalAndThePageGoesOn) {
    auto* views = area_->findChild<kelvora::my_ozu::view::widget_image_area_controls_qt*>();
    ASSERT_NE(views, nullptr);
    // Emits the signal of the view controls directly, which takes the same way through the image
    // area as an operator's choice of the top view.
    Q_EMIT views->topview_cam();
    ASSERT_TRUE(
        ozu_test::process_events_until([&] { return camera().category() == cam::camera_device_category::top_view; }));
    ozu_test::process_pending_events();
    // The page follows the change of view: the combo now lists the lenses of the top view camera.
    EXPECT_EQ(combo_texts(lens_combo()), lens_names());

    click("qpush_button_start_stop_");
    // The refusal leaves the button's handler as an exception, which the harness collects. Taking
    // it here also empties the list, so the check at the end sees later ones alone.
    const auto reports = ozu_test::take_escaped_exceptions();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("Selected camera_device does not support lens correction 4b564f00001234T"),
              std::string::npos)
        << reports[0];
    // The refused start must not leave the workflow half started or the button on "Stop".
    EXPECT_TRUE(workflow().idle());
    EXPECT_EQ(part<QPushButton>("qpush_button_start_stop_")->text(), QStringLiteral("Start"));

    // Usable as before: the overview again, its lenses listed, a new lens.
    area_->show_overview_camera();
    ozu_test::process_pending_events();
    EXPECT_EQ(combo_texts(lens_combo()), lens_names());
    click("button_open_new_lens_");
    part<QLineEdit>("qline_edit_new_lens_name_")->setText(QStringLiteral("After"));
    click("button_new_lens_");
    EXPECT_EQ(camera().current_lens().name(), "After");
    EXPECT_TRUE(ozu_test::take_escaped_exceptions().empty());
}

// Reports keep coming from a second thread before, during and after the destruction. Work already
// handed to the GUI thread must be dropped with the page and not run on a destroyed object.
TEST_F(LensPageTest, APageDestroyedWhileReportsComeRunsNothingThatWasHandedOver) {
    // Reports of states and lens changes from another thread, before and
    // while the page goes; what they hand to the GUI thread runs after it.
    std::atomic<bool> stop{false};
    std::atomic<int> reports{0};
    // A copy for the worker to use. camera() would ask the image area, a widget, from outside the
    // GUI thread.
    const cam::camera_device shown = camera();
    const std::string lens = shown.current_lens().name();
    // One report of each kind. The lens selected is the one already current, so however often this
    // runs, the camera ends with the lens it began with.
    auto report = [&] {
        workflow().signals_pi().on_state_changed.target().emit(lens_page_state::idle);
        shown.select_lens(lens);
        ++reports;
    };
    // Twenty reports from short-lived threads, one after another, so that some have been made by
    // threads that no longer exist when the page goes.
    for (int i = 0; i < 20; ++i) {
        std::thread once(report);
        once.join();
    }
    std::thread worker([&] {
        while (!stop) report();
    });
    // Twenty of these come from the loop above, so more than 40 means the worker has made over
    // twenty itself and is in full swing when the page is destroyed.
    ASSERT_TRUE(ozu_test::eventually([&] { return reports > 40; }));
    page_.reset();
    const int at_destruction = reports;
    // At least 21 further reports show that the signals can still be emitted with the page gone,
    // and that the worker was not stuck in the destruction.
    ASSERT_TRUE(ozu_test::eventually([&] { return reports > at_destruction + 20; }));
    stop = true;
    worker.join();
    // Runs whatever is still queued. A call that had outlived its page would touch freed memory
    // here.
    ozu_test::process_pending_events();
    EXPECT_EQ(shown.current_lens().name(), lens);
}

}  // namespace
