// The cantilever environment form over the environment workflow, the
// cantilever core and the measurement environment core on the simulated
// controller (four cantilevers).

#include "kvoqt/spm/widget_cantilever_environment_qt.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kvoqt/spm/form_pictures.h"
#include "kvoqt/ui/sci_line_edit_qt.h"
#include "kvostd/workflow/cantilever_environment_workflow.h"
#include "kvostd/workflow/cantilever_step_rig.h"
#include "support/qt_harness.h"

namespace {

namespace mt = kelvora::kvostd::mt;
namespace spm = kelvora::kvoqt::spm;
namespace wf = kelvora::kvostd::workflow;
namespace sim = kelvora::simulator::instrument;
using kelvora::kvostd::controller::cantilever_type;
using kelvora::kvostd::util::measurement_medium;

// The workflow over the simulated controller, with every change of its three
// properties recorded, and the form, not yet initialised.
class EnvironmentFormTest : public ozu_test::widget_test {
protected:
    void SetUp() override {
        widget_test::SetUp();
        build();
    }
    void TearDown() override {
        tear_down();
        widget_test::TearDown();
    }

    // Kept apart from SetUp() so that a test can call tear_down() and build() again for each case:
    // a workflow that has been through its first init would not take up a new cantilever list. The
    // order follows the references: the workflow is made from parts of the rig, and the recorders
    // hang on the workflow's properties.
    void build() {
        rig_ = std::make_unique<ozu_test::cantilever_step_rig>(std::make_shared<mt::instant_time_source>());
        workflow_ = std::make_unique<wf::cantilever_environment_workflow>(*rig_->cantilever, *rig_->scan_head,
                                                                          *rig_->environment);
        auto& p = workflow_->properties();
        watches_.add(
            p.cantilever_type_.value_changed().connect([this](cantilever_type c) { cantilevers_.push_back(c); }));
        watches_.add(p.medium_.value_changed().connect([this](measurement_medium m) { media_.push_back(m); }));
        // The recorders have no lock, so a test that writes a property on another thread has to
        // join that thread before it reads them.
        watches_.add(p.temperature_.value_changed().connect([this](double t) { temperatures_.push_back(t); }));
        form_ = std::make_unique<spm::widget_cantilever_environment_qt>();
    }
    // The form goes first, the rig last.
    void tear_down() {
        form_.reset();
        // Disconnects the recorders while the workflow that owns the watched properties still
        // exists.
        watches_.clear();
        workflow_.reset();
        rig_.reset();
    }

    // The controller's list is read by the workflow's first init.
    void init_workflow(const std::vector<sim::cantilever_entry>& list) {
        rig_->server->calibration().set_cantilevers(list);
        workflow_->init();
    }
    // Called once a case is arranged, so that the writes of the arrangement itself do not count
    // and what is recorded afterwards comes from the step under test.
    void forget_changes() {
        cantilevers_.clear();
        media_.clear();
        temperatures_.clear();
    }
    // Null until the form's init() has made its children; entries() and the tests use the result
    // unchecked, so init() has to come first.
    QComboBox* box(const char* name) const { return form_->findChild<QComboBox*>(name); }
    std::vector<std::string> entries(const char* name) const {
        std::vector<std::string> texts;
        for (int i = 0; i < box(name)->count(); ++i) texts.push_back(box(name)->itemText(i).toStdString());
        return texts;
    }
    kelvora::kvoqt::ui::sci_line_edit_qt* temperature_edit() const {
        return form_->findChild<kelvora::kvoqt::ui::sci_line_edit_qt*>("qline_edit_medium_temperature_");
    }

    std::unique_ptr<ozu_test::cantilever_step_rig> rig_;
    std::unique_ptr<wf::cantilever_environment_workflow> workflow_;
    std::unique_ptr<spm::widget_cantilever_environment_qt> form_;
    tolvo::sigslot_scoped_connections watches_;
    std::vector<cantilever_type> cantilevers_;
    std::vector<measurement_medium> media_;
    std::vector<double> temperatures_;
};

// Makes one record per name, in the order given. The other fields come from the default list,
// taken round and round, so more names than defaults are possible; with no names the loop does not
// run and the list is empty. The guid ends in i + 10: the first record ends in 10 and the third in
// 12, so two records called "Twin" still differ.
std::vector<sim::cantilever_entry> named_cantilevers(const std::vector<QString>& names) {
    std::vector<sim::cantilever_entry> list;
    const auto defaults = sim::default_cantilever_list();
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto entry = defaults[i % defaults.size()];
        entry.name = names[i];
        // Each its own record, whatever its name.
        entry.guid = QStringLiteral("00000000-0000-0000-0000-0000000000%1").arg(i + 10);
        list.push_back(entry);
    }
    return list;
}

// A stored medium that the box does not offer is shown as "Air", yet the property keeps it: with
// vacuum stored the box reads "Air" and medium_ is still vacuum after init. Writing the shown
// entry back would change the setting merely by opening the form.
TEST_F(EnvironmentFormTest, InitBuildsTheFormAndPreselectsTheStoredValuesWithoutWriting) {
    init_workflow(sim::default_cantilever_list());
    const auto cantilevers = workflow_->cantilever_type();
    ASSERT_EQ(cantilevers.size(), 4u);
    std::vector<std::string> names;
    for (const auto& c : cantilevers) names.push_back(c.name);

    struct medium_case {
        const char* name;
        measurement_medium stored;
        const char* shown;
    };
    const std::vector<medium_case> cases = {
        {"air", measurement_medium::air, "Air"},
        {"liquid", measurement_medium::liquid, "Liquid"},
        {"vacuum, not offered", measurement_medium::vacuum, "Air"},
        {"7, no medium", static_cast<measurement_medium>(7), "Air"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& p = workflow_->properties();
        p.medium_.set_value(c.stored, true);
        // The third record, because index 0 could also be a box that nobody preselected.
        p.cantilever_type_.set_value(cantilevers[2], true);
        forget_changes();
        form_ = std::make_unique<spm::widget_cantilever_environment_qt>();
        // Blank until init.
        EXPECT_TRUE(form_->findChildren<QWidget*>().isEmpty());
        EXPECT_TRUE(form_->objectName().isEmpty());

        form_->init(*workflow_);
        // Lets queued work run before the checks, so that a write posted by init() would be
        // recorded too and not slip past the empty lists.
        ozu_test::process_pending_events();
        EXPECT_EQ(form_->objectName(), QStringLiteral("widget_cantilever_environment_qt"));
        EXPECT_EQ(entries("qcombo_box_medium_"), (std::vector<std::string>{"Air", "Liquid"}));
        EXPECT_EQ(box("qcombo_box_medium_")->currentText().toStdString(), c.shown);
        EXPECT_EQ(entries("qcombo_box_cantilever_"), names);
        EXPECT_EQ(box("qcombo_box_cantilever_")->currentIndex(), 2);
        EXPECT_TRUE(cantilevers_.empty());
        EXPECT_TRUE(media_.empty());
        EXPECT_TRUE(temperatures_.empty());
        EXPECT_EQ(p.medium_.get_value(), c.stored);
    }
}

// The cases share one form and build on each other, since QComboBox reports a choice only when its
// index changes. The medium goes to 1 and back to 0; the cantilever goes to 3, and from there the
// last case can choose 1 as a real change of the box.
TEST_F(EnvironmentFormTest, ChoicesWriteTheChosenValueOnceAndAnEqualChoiceNothing) {
    init_workflow(sim::default_cantilever_list());
    const auto cantilevers = workflow_->cantilever_type();
    auto& p = workflow_->properties();
    form_->init(*workflow_);
    forget_changes();

    struct choice_case {
        const char* name;
        std::function<void()> choose;
        std::vector<measurement_medium> media;
        std::vector<cantilever_type> cantilevers;
    };
    const std::vector<choice_case> cases = {
        {"Liquid", [&] { box("qcombo_box_medium_")->setCurrentIndex(1); }, {measurement_medium::liquid}, {}},
        {"Air", [&] { box("qcombo_box_medium_")->setCurrentIndex(0); }, {measurement_medium::air}, {}},
        {"another cantilever", [&] { box("qcombo_box_cantilever_")->setCurrentIndex(3); }, {}, {cantilevers[3]}},
        // The box does not follow a change made elsewhere; choosing what is
        // stored then writes an equal record, which emits nothing.
        {"the stored cantilever",
         [&] {
             // Runs after forget_changes(), so this write must not reach the recorder itself: the
             // case expects cantilevers_ to stay empty. The box still stands at 3 here, while the
             // property already holds record 1.
             p.cantilever_type_.set_value(cantilevers[1], false);
             box("qcombo_box_cantilever_")->setCurrentIndex(1);
         },
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget_changes();
        c.choose();
        ozu_test::process_pending_events();
        // All three recorders are checked in each case, so a choice in one box that also wrote
        // another property would be noticed.
        EXPECT_EQ(media_, c.media);
        EXPECT_EQ(cantilevers_, c.cantilevers);
        EXPECT_TRUE(temperatures_.empty());
    }
    EXPECT_EQ(p.cantilever_type_.get_value(), cantilevers[1]);
    EXPECT_EQ(p.medium_.get_value(), measurement_medium::air);
}

// The form finds its entry by comparing names, not records. With "Twin", "Other", "Twin" and the
// first record selected, entries 0 and 2 both match and the box ends at 2. Without cantilevers
// nothing can match, and the box stays at -1, QComboBox's index for no selection.
TEST_F(EnvironmentFormTest, NamesDecideTheSelectionAndTheLastEqualNameWins) {
    struct list_case {
        const char* name;
        std::vector<QString> names;
        std::vector<std::string> entries;
        int current;
    };
    // The core selects the first record; its name matches the third too.
    const std::vector<list_case> cases = {
        {"two equal names", {"Twin", "Other", "Twin"}, {"Twin", "Other", "Twin"}, 2},
        {"no cantilevers", {}, {}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tear_down();
        build();
        init_workflow(named_cantilevers(c.names));
        forget_changes();
        form_->init(*workflow_);
        EXPECT_EQ(entries("qcombo_box_cantilever_"), c.entries);
        EXPECT_EQ(box("qcombo_box_cantilever_")->currentIndex(), c.current);
        // Matters most for the equal names: the box stands at the third record while the first is
        // stored, and writing that preselection back would switch the cantilever.
        EXPECT_TRUE(cantilevers_.empty());
    }
}

TEST_F(EnvironmentFormTest, TheTemperatureEditShowsAndFollowsTheTemperature) {
    init_workflow(sim::default_cantilever_list());
    auto& p = workflow_->properties();
    p.temperature_.set_value(21.456, true);
    p.medium_.set_value(measurement_medium::liquid, true);
    form_->init(*workflow_);
    form_->resize(400, 120);
    // Two decimals at most: 21.456 is rounded to 21.46, while 24.5 further down is shown without a
    // trailing zero.
    EXPECT_EQ(temperature_edit()->text(), QStringLiteral("21.46 °C"));

    // Widgets may be touched on the GUI thread alone, so after a write from a worker the edit can
    // follow only when this thread processes events. Hence the wait below, although the property
    // already has its value once the worker is joined.
    std::thread worker([&p] { p.temperature_.set_value(24.5, true); });
    worker.join();
    EXPECT_TRUE(
        ozu_test::process_events_until([&] { return temperature_edit()->text() == QStringLiteral("24.5 °C"); }));

    p.temperature_.set_value(21.456, true);
    ozu_test::process_pending_events();
    ozu_test::save_form_picture(*form_, "widget_cantilever_environment_qt");
    EXPECT_EQ(box("qcombo_box_medium_")->currentText(), QStringLiteral("Liquid"));
    EXPECT_EQ(box("qcombo_box_cantilever_")->count(), 4);
}

}  // namespace
