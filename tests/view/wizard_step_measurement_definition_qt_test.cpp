// The measurement definition page over a new session and an imported one:
// the list of measurements in the session's order with the current one
// shown, adding by name and making current with the session's answers on
// the message line, names outside ASCII, the popup list's width, adding
// switched off in offline analysis and back on from another thread, and
// Next, Back and Cancel handed to the set-up workflow.

#include "view/wizard_step_measurement_definition_qt.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kvostd/util/log.h"
#include "support/logged_records.h"
#include "support/qt_harness.h"
#include "tolvo/sigslot_connection.h"
#include "view/session_fixture.h"

namespace {

using kelvora::my_ozu::view::wizard_step_measurement_definition_qt;
using ozu_test::session_fixture;
using definition_top_state = kelvora::my_ozu::application::my_ozu_workflow_common::state;

// Each test starts with open(), because make_page() needs both the session and the window. A page
// belongs to the test body through its unique_ptr but is also a child of window_, so it has to be
// deleted before the window, which would otherwise delete it a second time; as a local of the test
// it is gone before TearDown runs.
class MeasurementDefinitionStepTest : public ozu_test::widget_test {
protected:
    void open(session_fixture::kind kind) {
        fixture_.emplace(kind);
        window_ = std::make_unique<QWidget>();
    }
    void TearDown() override {
        // The widgets go before the session they were bound to, and the base class closes down
        // last.
        window_.reset();
        fixture_.reset();
        widget_test::TearDown();
    }

    // A page made and bound as the wizard does it, counting its changes.
    std::unique_ptr<wizard_step_measurement_definition_qt> make_page() {
        auto page = std::make_unique<wizard_step_measurement_definition_qt>(window_.get());
        page->init(fixture_->session());
        // Connected after init(), so changes signalled while the page first fills itself are not
        // counted. With several pages in one test changed_ counts the changes of all of them, so
        // tests compare it with a value noted beforehand.
        changes_.push_back(page->changed_signal().connect([this] { ++changed_; }));
        return page;
    }

    template <class Widget>
    static Widget* part(QWidget& page, const char* name) {
        auto* found = page.findChild<Widget*>(QString::fromLatin1(name));
        // An EXPECT, since a function that returns a value cannot use ASSERT. Callers dereference
        // the result at once, so the name must be the object name of a child of that widget type.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QStringList listed(QWidget& page) {
        QStringList names;
        auto* box = part<QComboBox>(page, "comboBox_available_measurements_");
        for (int i = 0; i < box->count(); ++i) names << box->itemText(i);
        return names;
    }
    static QString message(QWidget& page) { return part<QLabel>(page, "label_message_")->text(); }
    // Goes through the real button, so a page with adding switched off would not react: Qt gives a
    // disabled button no clicks. setText replaces the whole field, whatever an earlier refused
    // name left there.
    static void add(QWidget& page, const QString& name) {
        part<QLineEdit>(page, "lineEdit_new_name_")->setText(name);
        QTest::mouseClick(part<QPushButton>(page, "pushButton_add_new_"), Qt::LeftButton);
    }
    // The index counts in the order listed() returns, so 0 is 'default' in the tests here. The
    // choice in the box comes first, as the button acts on the entry chosen there.
    static void set_current(QWidget& page, int index) {
        part<QComboBox>(page, "comboBox_available_measurements_")->setCurrentIndex(index);
        QTest::mouseClick(part<QPushButton>(page, "pushButton_set_to_current_"), Qt::LeftButton);
    }

    std::optional<session_fixture> fixture_;
    std::unique_ptr<QWidget> window_;
    std::vector<tolvo::sigslot_connection> changes_;
    int changed_ = 0;
};

TEST_F(MeasurementDefinitionStepTest, ListsAddsAndSetsCurrentAsTheSessionAnswers) {
    open(session_fixture::kind::new_session);
    auto& session = fixture_->session();
    session.create_measurement("m2");
    // Makes the current measurement differ from the first one in the list, so a page that merely
    // showed entry 0 would fail the check on the box's text below.
    session.load_measurement("m2");
    auto page = make_page();
    QWidget& p = *page;

    EXPECT_EQ(page->title(), "Measurement Definition");
    EXPECT_EQ(page->widget(), &p);
    ASSERT_NE(page->information_widget(), nullptr);
    EXPECT_EQ(page->information_widget()->parentWidget(), window_.get());
    EXPECT_EQ(listed(p), (QStringList{"default", "m2"}));
    EXPECT_EQ(part<QComboBox>(p, "comboBox_available_measurements_")->currentText(), "m2");
    EXPECT_EQ(part<QLineEdit>(p, "lineEdit_new_name_")->text(), "New Measurement");
    EXPECT_TRUE(part<QPushButton>(p, "pushButton_add_new_")->isEnabled());
    EXPECT_EQ(part<QLineEdit>(p, "lineEdit_new_name_")->placeholderText(), "New Measurement Name");

    struct definition_case {
        const char* what;
        std::function<void()> act;
        QStringList listed;
        QString message;
        std::string current;
    };
    // The cases share one page and one session and run in order, each starting from what the last
    // one left. Adding 'm3' leaves 'm2' current, and setting index 0 then makes 'default' current.
    // Setting index 0 once more keeps the message of the refusal before it. The name with the
    // bytes C3 A4 becomes entry 3, and the session holds it as those same UTF-8 bytes.
    const std::vector<definition_case> cases = {
        {"adding an existing name", [&] { add(p, "m2"); }, {"default", "m2"}, "Measurement 'm2' already exists.", "m2"},
        {"adding a new name", [&] { add(p, "m3"); }, {"default", "m2", "m3"}, "", "m2"},
        {"setting an empty one current",
         [&] { set_current(p, 0); },
         {"default", "m2", "m3"},
         "Measurement 'default' set as current. Measurement is empty.",
         "default"},
        {"refused again",
         [&] { add(p, "default"); },
         {"default", "m2", "m3"},
         "Measurement 'default' already exists.",
         "default"},
        // The session reloads nothing and says nothing.
        {"setting the current one current",
         [&] { set_current(p, 0); },
         {"default", "m2", "m3"},
         "Measurement 'default' already exists.",
         "default"},
        {"a name outside ASCII",
         [&] { add(p, QString::fromUtf8("Messung \xC3\xA4")); },
         {"default", "m2", "m3", QString::fromUtf8("Messung \xC3\xA4")},
         "",
         "default"},
        {"which becomes current by its own name",
         [&] { set_current(p, 3); },
         {"default", "m2", "m3", QString::fromUtf8("Messung \xC3\xA4")},
         QString::fromUtf8("Measurement 'Messung \xC3\xA4' set as current. Measurement is empty."),
         "Messung \xC3\xA4"},
    };
    for (const definition_case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = changed_;
        c.act();
        ozu_test::process_pending_events();
        EXPECT_EQ(listed(p), c.listed);
        EXPECT_EQ(message(p), c.message);
        EXPECT_EQ(session.current_measurement_name(), c.current);
        // The page signals a change in every case, even for a refused name or for setting the
        // current one again. How many signals come is left open, so only an increase is asked for.
        EXPECT_GT(changed_, before);
    }
    // A refused name stays in the field.
    add(p, "m3");
    EXPECT_EQ(part<QLineEdit>(p, "lineEdit_new_name_")->text(), "m3");

    // A page filled now selects the current name outside ASCII.
    auto second = make_page();
    EXPECT_EQ(part<QComboBox>(*second, "comboBox_available_measurements_")->currentText(),
              QString::fromUtf8("Messung \xC3\xA4"));
    // The second page is a child of the same window but in no layout; left alive it would be shown
    // together with the first when the window is.
    second.reset();

    window_->resize(320, 460);
    (new QVBoxLayout(window_.get()))->addWidget(page.get());
    window_->show();
    ozu_test::process_pending_events();
    const QImage picture = ozu_test::save_picture(p, "wizard_step_measurement_definition_qt");
    const QColor first = picture.pixelColor(0, 0);
    int differing = 0;
    // Every second pixel in both directions is compared with the top left one, so a page painted
    // in one colour gives 0. More than 200 differing samples stand for about 800 pixels.
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2)
            if (!ozu_test::colors_near(picture.pixelColor(x, y), first, 30.0)) ++differing;
    EXPECT_GT(differing, 200) << "blank page";
}

TEST_F(MeasurementDefinitionStepTest, ThePopupListIsWideEnoughForTheLongestNameAndTheBox) {
    open(session_fixture::kind::new_session);
    auto page = make_page();
    window_->resize(320, 460);
    auto* layout = new QVBoxLayout(window_.get());
    layout->addWidget(page.get());
    window_->show();
    // The box has its laid-out width before the first name is added, however
    // slowly events come.
    layout->activate();
    ozu_test::process_pending_events();
    auto* box = part<QComboBox>(*page, "comboBox_available_measurements_");
    auto* popup = qobject_cast<QListView*>(box->view());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->resizeMode(), QListView::Fixed);
    EXPECT_EQ(popup->maximumWidth(), 600);

    struct width_case {
        const char* what;
        std::string name;
    };
    // The two names test the two lower bounds in turn: for 's' the box's width is the larger, for
    // 200 times 'W' the text's own width is. The minimum expected for the long name is not held
    // down to the 600 checked above.
    for (const width_case& c : {width_case{"a short name", "s"}, width_case{"200 characters", std::string(200, 'W')}}) {
        SCOPED_TRACE(c.what);
        add(*page, QString::fromStdString(c.name));
        ozu_test::process_pending_events();
        ASSERT_EQ(listed(*page).back(), QString::fromStdString(c.name));
        const int advance = QFontMetrics(page->font()).horizontalAdvance(QString::fromStdString(c.name));
        EXPECT_GE(popup->minimumWidth(), advance);
        EXPECT_GE(popup->minimumWidth(), box->width());
    }
}

TEST_F(MeasurementDefinitionStepTest, OfflineAddingIsOffUntilTheTopLevelWorkflowLeavesOfflineAnalysis) {
    open(session_fixture::kind::offline);
    ASSERT_EQ(fixture_->state(), definition_top_state::offline_analysis);
    auto page = make_page();
    auto* name = part<QLineEdit>(*page, "lineEdit_new_name_");
    auto* add_new = part<QPushButton>(*page, "pushButton_add_new_");
    EXPECT_FALSE(name->isEnabled());
    EXPECT_FALSE(add_new->isEnabled());
    EXPECT_TRUE(part<QPushButton>(*page, "pushButton_set_to_current_")->isEnabled());

    struct state_case {
        definition_top_state state;
        bool enabled;
    };
    // The test emits the report itself and asks the workflow for no change of state, so the page
    // has to go by the state that comes with the signal.
    auto& signal = fixture_->main_workflow().signals_pi().on_state_changed.target();
    // Each case flips the enabled state that the one before it left, starting from off, so no case
    // can pass on a leftover.
    for (const state_case& c :
         {state_case{definition_top_state::idle, true}, state_case{definition_top_state::offline_analysis, false},
          state_case{definition_top_state::idle_spectroscopy, true}}) {
        SCOPED_TRACE(static_cast<int>(c.state));
        const int before = changed_;
        std::thread([&] { signal.emit(c.state); }).join();
        ASSERT_TRUE(ozu_test::process_events_until([&] { return changed_ > before; }));
        EXPECT_EQ(name->isEnabled(), c.enabled);
        EXPECT_EQ(add_new->isEnabled(), c.enabled);
    }
}

TEST_F(MeasurementDefinitionStepTest, NextBackAndCancelGoToTheSetUpWorkflow) {
    open(session_fixture::kind::new_session);
    auto page = make_page();
    struct button_case {
        const char* what;
        std::function<bool()> press;
        const char* logged;
    };
    auto& step = static_cast<kelvora::kvoqt::ui::workflow_wizard_step_qt&>(*page);
    for (const button_case& c : {button_case{"next", [&] { return step.next(); }, "::next()"},
                                 button_case{"back", [&] { return step.back(); }, "::back()"},
                                 button_case{"cancel", [&] { return step.cancel(); }, "::abort()"}}) {
        SCOPED_TRACE(c.what);
        bool accepted = false;
        // The set-up workflow's own log shows what reached it: exactly one record at info level
        // for each button, and for Cancel that is a call of abort().
        const auto lines =
            ozu_test::messages(ozu_test::everything_logged_while([&] { accepted = c.press(); }),
                               "automated_spectroscopy_setup_workflow", kelvora::kvostd::util::log_level::info);
        EXPECT_TRUE(accepted);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
    }
    // The page never sets its buttons.
    EXPECT_TRUE(step.next_button_enabled() && step.back_button_enabled() && step.cancel_button_enabled());
}

}  // namespace
