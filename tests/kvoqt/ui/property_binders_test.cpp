// The binders of counts, switches and enumerations: unsigned 64-bit and
// 32-bit properties on a scientific line edit, a bool property on a check
// box, and enumeration properties on a combo box by index and by item data.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kvoqt/ui/bind_check_and_combo_box.h"
#include "kvoqt/ui/bind_sci_line_edit.h"
#include "kvoqt/ui/connect_qcombo_box.h"
#include "kvoqt/ui/sci_line_edit_qt.h"
#include "support/logged_records.h"
#include "support/qt_harness.h"
#include "support/thrown_text.h"

namespace {

namespace ui = kelvora::kvoqt::ui;
using kelvora::kvostd::util::log_level;

// This is 2^64 - 1, which a double cannot hold: the nearest double is 2^64, one more than the
// property can store.
constexpr std::uint64_t largest_count = std::numeric_limits<std::uint64_t>::max();

// Returns only when the body has finished, so the property already has its new value by then. What
// the change left for the GUI thread still waits until the caller processes events. The body must
// not throw, since an exception leaving a std::thread ends the process.
void run_on_binder_worker(const std::function<void()>& body) {
    std::thread worker(body);
    worker.join();
}

// An edit in a window, with the edit's notifications and the property's
// change signals recorded.
class UnsignedLineEditBinderTest : public ozu_test::widget_test {
protected:
    // The value 40 is set silently and before the property is watched, so both recordings start
    // without it. The binding itself is left to the tests, because its limits differ from case to
    // case.
    void SetUp() override {
        widget_test::SetUp();
        window_ = std::make_unique<QWidget>();
        window_->resize(240, 60);
        edit_ = new ui::sci_line_edit_qt(window_.get());
        edit_->setGeometry(10, 10, 200, 30);
        watches_.add(edit_->connect_value_changed([this](double v) { edit_values_.push_back(v); }));
        property_.set_unit("s", false);
        property_.set_value(40, false);
        watches_.add(property_.value_changed().connect([this](std::uint64_t v) { property_values_.push_back(v); }));
        ASSERT_TRUE(ozu_test::show_and_activate(*window_));
    }

    // Stands in for an operator's entry: the second argument makes the edit notify its listeners,
    // which is how the value reaches a bound property.
    void commit(double value) { edit_->set_value(value, true); }

    std::unique_ptr<QWidget> window_;
    ui::sci_line_edit_qt* edit_ = nullptr;
    ui::sci_uint64_property property_;
    std::vector<double> edit_values_;
    std::vector<std::uint64_t> property_values_;
    // The recorders live in a list of their own, so clearing bindings_ ends the binding while both
    // sides are still watched. Both lists are declared last and so are destroyed first, before the
    // vectors that the recorders write to and before the window that owns the edit.
    tolvo::sigslot_scoped_connections watches_;
    tolvo::sigslot_scoped_connections bindings_;
};

TEST_F(UnsignedLineEditBinderTest, LimitsComeFromTheValidatorAndBindingEmitsNothing) {
    struct limits_case {
        const char* name;
        std::function<std::uint64_t(std::uint64_t)> validator;
        bool limits;
        double minimum;
        double maximum;
    };
    // Without a validator the limits are 0 and 2^64, the double nearest to the largest count. The
    // clamping validator turns 0 into 2 and the largest count into 1024, and those two results are
    // the limits expected of the edit.
    const std::vector<limits_case> cases = {
        {"no validator, limits on", nullptr, true, 0.0, 1.8446744073709552e19},
        {"validator [2, 1024]", [](std::uint64_t v) { return std::clamp<std::uint64_t>(v, 2, 1024); }, true, 2.0,
         1024.0},
        // The edit keeps the limits it was given.
        {"limits off", [](std::uint64_t v) { return std::clamp<std::uint64_t>(v, 2, 1024); }, false, -5.0, 500.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous binding has to go first, or it would still be connected while the edit and
        // the property are prepared for the next case. The range -5 to 500 differs from what the
        // validators give, so limits that were left alone can be told from limits that were set.
        bindings_.clear();
        edit_->set_minimum(-5.0);
        edit_->set_maximum(500.0);
        property_.set_validator(c.validator);
        edit_values_.clear();
        property_values_.clear();

        ui::bind_sci_line_edit(bindings_, edit_, property_, 3, c.limits);
        EXPECT_EQ(edit_->sci().minimum(), c.minimum);
        EXPECT_EQ(edit_->sci().maximum(), c.maximum);
        EXPECT_EQ(edit_->sci().precision(), 3);
        EXPECT_EQ(edit_->sci().unit(), "s");
        EXPECT_EQ(edit_->value(), 40.0);
        EXPECT_EQ(edit_->text(), QStringLiteral("40 s"));
        EXPECT_EQ(bindings_.size(), 2u);
        // Notifications may be queued rather than sent at once, so the event loop runs before both
        // recordings are checked for being empty.
        ozu_test::process_pending_events();
        EXPECT_TRUE(edit_values_.empty());
        EXPECT_TRUE(property_values_.empty());
    }
}

// Converting a double that is negative, too large or not a number to an unsigned integer is
// undefined in C++, so the binder has to settle these cases before it converts. Low values end at
// 0, high ones at the largest count, and NaN at 0.
TEST_F(UnsignedLineEditBinderTest, CommittedValuesLoseTheirFractionAndSaturate) {
    struct commit_case {
        const char* name;
        bool limits;
        std::function<void()> enter;
        std::uint64_t expected;
    };
    const std::vector<commit_case> cases = {
        {"typed 12.7", true,
         [this] {
             edit_->setFocus();
             // Typing replaces the selected "40 s"; without the selection the digits would be
             // added to the old text. Return then commits the entry.
             edit_->selectAll();
             QTest::keyClicks(edit_, QStringLiteral("12.7"));
             QTest::keyClick(edit_, Qt::Key_Return);
         },
         12},
        {"negative, limits off", false, [this] { commit(-3.0); }, 0},
        {"far above 2^64, limits off", false, [this] { commit(1e30); }, largest_count},
        // The edit's own maximum is 2^64 as a double, one past the largest
        // count.
        {"at the edit's maximum", true, [this] { commit(1e30); }, largest_count},
        {"not a number, limits off", false, [this] { commit(std::numeric_limits<double>::quiet_NaN()); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bindings_.clear();
        // Each case starts from 40, which no case expects, so a commit that did nothing cannot
        // pass. The value is set silently while nothing is bound.
        property_.set_value(40, false);
        ui::bind_sci_line_edit(bindings_, edit_, property_, 3, c.limits);
        // The edit must not round by itself: the binder drops the fraction.
        ASSERT_TRUE(edit_->sci().real_valued());
        property_values_.clear();

        c.enter();
        EXPECT_EQ(property_.get_value(), c.expected);
        // One entry gives exactly one change signal: neither the unrounded value nor an echo from
        // the edit may add a second.
        EXPECT_EQ(property_values_, std::vector<std::uint64_t>{c.expected});
    }
}

// A change made on a worker reaches the edit through the event loop and must not come back as an
// edit notification, which would write the property again. Clearing the list must cut both
// directions: 6 from the worker is not shown, and 8 from the edit is not stored.
TEST_F(UnsignedLineEditBinderTest, WorkerChangesShowWithoutNotifyingUntilTheListIsCleared) {
    ui::bind_sci_line_edit(bindings_, edit_, property_, 3, true);

    run_on_binder_worker([this] { property_.set_value(5, true); });
    EXPECT_TRUE(ozu_test::process_events_until([this] { return edit_->text() == QStringLiteral("5 s"); }));
    EXPECT_EQ(edit_->value(), 5.0);
    EXPECT_TRUE(edit_values_.empty());

    bindings_.clear();
    run_on_binder_worker([this] { property_.set_value(6, true); });
    ozu_test::process_pending_events();
    EXPECT_EQ(edit_->value(), 5.0);
    commit(8.0);
    EXPECT_EQ(property_.get_value(), 6u);
}

// Three items in a window, with the box's index changes (and the thread
// that made them) and the property's change signals recorded.
class ComboBoxBinderTest : public ozu_test::widget_test {
protected:
    // The values double as item indexes, so with three items in the box each of them has a place:
    // none is 0, before is 1 and after is 2.
    enum class pause_mode : std::int32_t { none = 0, before = 1, after = 2 };

    void SetUp() override {
        widget_test::SetUp();
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        combo_box_ = new QComboBox(window_.get());
        layout->addWidget(combo_box_);
        QObject::connect(combo_box_, qOverload<int>(&QComboBox::currentIndexChanged), combo_box_, [this](int index) {
            indexes_.push_back(index);
            index_threads_.push_back(std::this_thread::get_id());
        });
        watches_.add(property_.value_changed().connect([this](pause_mode v) { property_values_.push_back(v); }));
    }

    void fill(int items) {
        combo_box_->clear();
        for (int i = 0; i < items; ++i) combo_box_->addItem(QStringLiteral("item %1").arg(i));
        // Clearing the box and adding the first item to an empty one move the current index by
        // themselves, to -1 and to 0. Those moves are dropped so that a test sees only what
        // happens after filling.
        indexes_.clear();
        index_threads_.clear();
    }

    std::unique_ptr<QWidget> window_;
    QComboBox* combo_box_ = nullptr;
    ui::index_property<pause_mode> property_;
    std::vector<int> indexes_;
    std::vector<std::thread::id> index_threads_;
    std::vector<pause_mode> property_values_;
    tolvo::sigslot_scoped_connections watches_;
    tolvo::sigslot_scoped_connections bindings_;
};

TEST_F(ComboBoxBinderTest, BindingChecksTheValueAgainstTheItemsAndWritesNothing) {
    struct binding_case {
        const char* name;
        pause_mode value;
        int items;
        const char* thrown;
        int index_after;
    };
    // A value fits when it is below the number of items: with two items 1 is accepted and 2
    // throws, leaving the box at 0, where filling put it. Zero is accepted even for an empty box,
    // whose index stays at -1.
    const std::vector<binding_case> cases = {
        {"0 with no items", pause_mode::none, 0, "(nothing thrown)", -1},
        {"1 with two items", pause_mode::before, 2, "(nothing thrown)", 1},
        {"2 with two items", pause_mode::after, 2, "connect_qcombo_box: Invalid index for combo box", 0},
        {"2 with three items", pause_mode::after, 3, "(nothing thrown)", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old binding must end before the box is refilled, because the index moves made by
        // filling would otherwise be written to the property.
        bindings_.clear();
        fill(c.items);
        property_.set_value(c.value, false);
        property_values_.clear();

        EXPECT_EQ(ozu_test::thrown_text<std::runtime_error>(
                      [&] { ui::connect_qcombo_box(bindings_, combo_box_, property_); }),
                  c.thrown);
        EXPECT_EQ(combo_box_->currentIndex(), c.index_after);
        EXPECT_EQ(property_.get_value(), c.value);
        EXPECT_TRUE(property_values_.empty());
    }
}

// The key moves the box from 0 to 1, the box writes the property, and the property's signal comes
// back to a box that already stands at 1. One entry in each recording shows that the round trip
// ends there.
TEST_F(ComboBoxBinderTest, TheOperatorsChoiceIsWrittenOnceAndTheEchoStopsThere) {
    fill(3);
    ui::connect_qcombo_box(bindings_, combo_box_, property_);
    ASSERT_TRUE(ozu_test::show_and_activate(*window_));
    combo_box_->setFocus();
    ASSERT_TRUE(ozu_test::process_events_until([this] { return combo_box_->hasFocus(); }));

    QTest::keyClick(combo_box_, Qt::Key_Down);
    ozu_test::process_pending_events();
    EXPECT_EQ(property_.get_value(), pause_mode::before);
    EXPECT_EQ(property_values_, std::vector<pause_mode>{pause_mode::before});
    EXPECT_EQ(indexes_, std::vector<int>{1});
}

TEST_F(ComboBoxBinderTest, WorkerChangesMoveTheIndexOnTheGuiThreadOrAreLoggedWhenTheyDoNotFit) {
    fill(3);
    ui::connect_qcombo_box(bindings_, combo_box_, property_);
    const std::thread::id gui_thread = std::this_thread::get_id();

    run_on_binder_worker([this] { property_.set_value(pause_mode::before, true); });
    EXPECT_TRUE(ozu_test::process_events_until([this] { return combo_box_->currentIndex() == 1; }));
    EXPECT_EQ(indexes_, std::vector<int>{1});
    EXPECT_EQ(index_threads_, std::vector<std::thread::id>{gui_thread});

    // The change itself succeeds on the worker, and the misfit is found when the GUI thread tries
    // to move the box. No caller is there to catch an exception, so the error is logged instead.
    // Events are processed inside the recorded stretch because that is where the message appears.
    const auto logged = ozu_test::records_logged_while("connect_qcombo_box", log_level::error, [this] {
        // The enumeration has a fixed underlying type, so 5 is a valid value of it although it has
        // no name; with three items the last index is 2.
        run_on_binder_worker([this] { property_.set_value(static_cast<pause_mode>(5), true); });
        ozu_test::process_pending_events();
    });
    EXPECT_EQ(ozu_test::messages(logged), std::vector<std::string>{"connect_qcombo_box: Invalid index for combo box"});
    EXPECT_EQ(combo_box_->currentIndex(), 1);
    EXPECT_EQ(indexes_, std::vector<int>{1});
}

TEST_F(ComboBoxBinderTest, ClearingTheListOrDestroyingTheBoxEndsTheBinding) {
    fill(3);
    ui::connect_qcombo_box(bindings_, combo_box_, property_);
    EXPECT_EQ(bindings_.size(), 1u);
    bindings_.clear();
    // The property changes once on this thread and once on a worker, as the two may reach the box
    // by different routes. The box must stay at 0 for both.
    property_.set_value(pause_mode::after, true);
    run_on_binder_worker([this] { property_.set_value(pause_mode::before, true); });
    ozu_test::process_pending_events();
    EXPECT_EQ(combo_box_->currentIndex(), 0);
    EXPECT_TRUE(indexes_.empty());

    // Bound again, then the box goes first: a change on either thread finds
    // no box to move, and nothing is logged.
    ui::connect_qcombo_box(bindings_, combo_box_, property_);
    // No events are processed between this change and the deletion of the box, so an update still
    // waiting for the GUI thread finds the box gone. The next change is then made on the GUI
    // thread itself.
    run_on_binder_worker([this] { property_.set_value(pause_mode::after, true); });
    delete combo_box_;
    combo_box_ = nullptr;
    const auto logged = ozu_test::everything_logged_while([this] {
        property_.set_value(pause_mode::none, true);
        ozu_test::process_pending_events();
    });
    EXPECT_TRUE(ozu_test::messages(logged, "connect_qcombo_box", log_level::error).empty());
}

// Workflows keep some enumerations with a unit text beside them (empty as a
// rule); the box follows and writes the value alone.
TEST_F(ComboBoxBinderTest, AnEnumerationWithAUnitTextBindsByItsValue) {
    fill(3);
    kelvora::kvostd::util::sci_property_base<kelvora::kvostd::util::sci_property_element_value<pause_mode>,
                                             kelvora::kvostd::util::sci_property_element_unit<std::string>>
        with_unit{pause_mode::after, std::string("mode")};
    EXPECT_EQ(
        ozu_test::thrown_text<std::runtime_error>([&] { ui::connect_qcombo_box(bindings_, combo_box_, with_unit); }),
        "(nothing thrown)");
    EXPECT_EQ(combo_box_->currentIndex(), 2);

    // currentIndexChanged is also emitted for an index set by code, so this call writes the
    // property just as an operator's choice would. The unit must come through every change as it
    // was.
    combo_box_->setCurrentIndex(1);
    EXPECT_EQ(with_unit.get_value(), pause_mode::before);
    run_on_binder_worker([&] { with_unit.set_value(pause_mode::none, true); });
    EXPECT_TRUE(ozu_test::process_events_until([this] { return combo_box_->currentIndex() == 0; }));
    EXPECT_EQ(with_unit.get_unit(), "mode");
    // The list belongs to the fixture and outlives the local property, so the binding is ended
    // while the property still exists.
    bindings_.clear();
}

// A 32-bit count on an edit: the limits its validator gives, the fraction
// dropped, and entries the count cannot hold saturated.
TEST_F(UnsignedLineEditBinderTest, CountsOf32BitsTakeTheirLimitsAndSaturate) {
    const auto one_to_512 = [](std::uint32_t v) { return std::clamp<std::uint32_t>(v, 1, 512); };
    struct count_case {
        const char* name;
        std::function<std::uint32_t(std::uint32_t)> validator;
        bool limits;
        double minimum;
        double maximum;
        // Committed after binding; nothing when NaN.
        double entry;
        std::uint32_t stored;
    };
    // NaN marks a case that ends after the limits are checked. It has to be found with std::isnan,
    // because NaN compares unequal even to itself.
    const double nothing = std::numeric_limits<double>::quiet_NaN();
    // Unlike 2^64 - 1, the limit 4294967295 is exact as a double. With limits off the edit keeps
    // -5 to 1e13, which contains -3, 1e12 and 4294967295.5, so these entries reach the binder
    // unchanged and the saturation is its own work.
    const std::vector<count_case> cases = {
        {"validator 0 to 1, capped at 512", one_to_512, true, 1.0, 512.0, nothing, 40},
        {"no validator", nullptr, true, 0.0, 4294967295.0, nothing, 40},
        {"12.7", nullptr, true, 0.0, 4294967295.0, 12.7, 12},
        {"-3, limits off", nullptr, false, -5.0, 1e13, -3.0, 0},
        {"1e12, limits off", nullptr, false, -5.0, 1e13, 1e12, 4294967295u},
        {"2^32 - 0.5, limits off", nullptr, false, -5.0, 1e13, 4294967295.5, 4294967295u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both lists belong to a single case, so the binding of one case has ended before the next
        // one changes the limits of the shared edit.
        tolvo::sigslot_scoped_connections bindings;
        tolvo::sigslot_scoped_connections watches;
        ui::sci_uint32_property count{40u, std::string("s")};
        count.set_validator(c.validator);
        std::vector<std::uint32_t> counts;
        watches.add(count.value_changed().connect([&](std::uint32_t v) { counts.push_back(v); }));
        edit_->set_minimum(-5.0);
        edit_->set_maximum(1e13);
        edit_values_.clear();

        ui::bind_sci_line_edit(bindings, edit_, count, 2, c.limits);
        EXPECT_EQ(edit_->sci().minimum(), c.minimum);
        EXPECT_EQ(edit_->sci().maximum(), c.maximum);
        EXPECT_EQ(edit_->text(), QStringLiteral("40 s"));
        EXPECT_EQ(bindings.size(), 2u);
        ozu_test::process_pending_events();
        // Binding emits nothing on either side.
        EXPECT_TRUE(edit_values_.empty());
        EXPECT_TRUE(counts.empty());

        if (std::isnan(c.entry)) continue;
        commit(c.entry);
        EXPECT_EQ(count.get_value(), c.stored);
        EXPECT_EQ(counts, std::vector<std::uint32_t>{c.stored});
        // The edit is brought back to what was stored: after 12.7 is entered it holds 12.
        EXPECT_EQ(edit_->value(), static_cast<double>(c.stored));
    }
}

// A check box whose state changes are recorded with their threads: Qt calls
// checkStateSet for every setChecked, signals blocked or not.
class thread_recording_check_box : public QCheckBox {
public:
    using QCheckBox::QCheckBox;
    std::vector<std::thread::id> state_set_threads;

protected:
    // The base call keeps the check box's own handling of the state; the override only adds the
    // record.
    void checkStateSet() override {
        state_set_threads.push_back(std::this_thread::get_id());
        QCheckBox::checkStateSet();
    }
};

class CheckBoxBinderTest : public ozu_test::widget_test {};

TEST_F(CheckBoxBinderTest, ShowsThePropertyOnTheGuiThreadAndWritesTheOperatorsChangeOnce) {
    struct check_case {
        const char* name;
        bool stored;
        // Acts on the box and the property after binding.
        std::function<void(thread_recording_check_box&, ui::sci_bool_property&, tolvo::sigslot_scoped_connections&)>
            act;
        bool checked;
        // The property's signals after binding, in order. The last one is also the value expected
        // in the property at the end; when there are none, the stored value must be unchanged.
        std::vector<bool> signalled;
    };
    using box_type = thread_recording_check_box;
    using property_type = ui::sci_bool_property;
    using list_type = tolvo::sigslot_scoped_connections;
    const std::vector<check_case> cases = {
        {"bound to true", true, [](box_type&, property_type&, list_type&) {}, true, {}},
        {"unchecked by the operator", true, [](box_type& b, property_type&, list_type&) { b.click(); }, false, {false}},
        {"set to true on a worker",
         false,
         [](box_type&, property_type& p, list_type&) { run_on_binder_worker([&p] { p.set_value(true, true); }); },
         true,
         {true}},
        {"set after the list was cleared",
         false,
         [](box_type&, property_type& p, list_type& l) {
             l.clear();
             run_on_binder_worker([&p] { p.set_value(true, true); });
         },
         false,
         {true}},
    };
    const std::thread::id gui_thread = std::this_thread::get_id();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The window owns the box and is declared first, so it is destroyed last: the binding, the
        // watches and the property are gone before the box is deleted.
        QWidget window;
        auto* box = new thread_recording_check_box(QStringLiteral("Enabled"), &window);
        property_type property{c.stored};
        std::vector<bool> signalled;
        tolvo::sigslot_scoped_connections watches;
        watches.add(property.value_changed().connect([&](bool v) { signalled.push_back(v); }));
        int toggles = 0;
        QObject::connect(box, &QAbstractButton::toggled, box, [&toggles] { ++toggles; });
        tolvo::sigslot_scoped_connections bindings;

        ui::bind_check_box(bindings, box, property);
        EXPECT_EQ(box->isChecked(), c.stored);
        EXPECT_EQ(bindings.size(), 1u);
        // Showing the stored value may already have toggled the box, so the count starts again and
        // covers only what the case does.
        toggles = 0;

        c.act(*box, property, bindings);
        // The result is not checked here, as the state is compared below. Where the box already
        // has the expected state this returns without waiting, so the pending events are processed
        // as well to let a late, unwanted change show itself.
        ozu_test::process_events_until([&] { return box->isChecked() == c.checked; });
        ozu_test::process_pending_events();
        EXPECT_EQ(box->isChecked(), c.checked);
        EXPECT_EQ(property.get_value(), c.signalled.empty() ? c.stored : c.signalled.back());
        EXPECT_EQ(signalled, c.signalled);
        // Only the operator's click toggles with signals open.
        EXPECT_EQ(toggles, c.name == std::string("unchecked by the operator") ? 1 : 0);
        for (const auto& thread : box->state_set_threads) EXPECT_EQ(thread, gui_thread);
    }
}

// Entries "Internal" (0) and "External" (2), as the modulation axis offers
// them, unless the case fills the box itself.
class ComboBoxByDataBinderTest : public ozu_test::widget_test {};

TEST_F(ComboBoxByDataBinderTest, SelectsByItemDataAndWritesTheChosenData) {
    // The entries used below carry 0 and 2 at the indexes 0 and 1, so for External the index and
    // the data differ and a binder that mixed them up would be noticed. No entry carries medium.
    enum class axis : std::int32_t { internal = 0, medium = 1, external = 2 };
    using property_type = ui::data_property<axis>;
    struct data_case {
        const char* name;
        bool filled;
        axis stored;
        std::function<void(QComboBox&, property_type&)> act;
        QString current;
        axis value;
        std::vector<axis> signalled;
    };
    // A value that no entry carries leaves the selection alone and is not corrected: the property
    // keeps 1 while the box still shows External. Clearing the box leaves no current entry and so
    // no data, and the property then receives 0, which is internal.
    const std::vector<data_case> cases = {
        {"bound to 2", true, axis::external, [](QComboBox&, property_type&) {}, "External", axis::external, {}},
        {"changed to 1, which no entry carries",
         true,
         axis::external,
         [](QComboBox&, property_type& p) { p.set_value(axis::medium, true); },
         "External",
         axis::medium,
         {axis::medium}},
        {"changed to 0 on a worker",
         true,
         axis::external,
         [](QComboBox&, property_type& p) { run_on_binder_worker([&p] { p.set_value(axis::internal, true); }); },
         "Internal",
         axis::internal,
         {axis::internal}},
        {"the operator chooses Internal",
         true,
         axis::external,
         [](QComboBox& b, property_type&) { b.setCurrentIndex(0); },
         "Internal",
         axis::internal,
         {axis::internal}},
        {"empty at binding, then filled",
         false,
         axis::internal,
         [](QComboBox& b, property_type&) {
             // Qt makes the first entry of an empty box current, so adding External writes 2 over
             // the stored 0. Adding Internal afterwards does not move the selection, although it
             // carries the value the property had at binding.
             b.addItem(QStringLiteral("External"), 2);
             b.addItem(QStringLiteral("Internal"), 0);
         },
         "External",
         axis::external,
         {axis::external}},
        {"cleared",
         true,
         axis::external,
         [](QComboBox& b, property_type&) { b.clear(); },
         "",
         axis::internal,
         {axis::internal}},
    };
    const std::thread::id gui_thread = std::this_thread::get_id();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* box = new QComboBox(&window);
        if (c.filled) {
            box->addItem(QStringLiteral("Internal"), 0);
            box->addItem(QStringLiteral("External"), 2);
        }
        std::vector<std::thread::id> index_threads;
        QObject::connect(box, qOverload<int>(&QComboBox::currentIndexChanged), box,
                         [&] { index_threads.push_back(std::this_thread::get_id()); });
        property_type property{c.stored};
        std::vector<axis> signalled;
        tolvo::sigslot_scoped_connections watches;
        watches.add(property.value_changed().connect([&](axis v) { signalled.push_back(v); }));
        tolvo::sigslot_scoped_connections bindings;

        ui::bind_combo_box_by_data(bindings, box, property);
        EXPECT_EQ(bindings.size(), 1u);
        // In the case of the empty box there is no entry for the stored value, and even then
        // binding must not write anything to the property.
        EXPECT_TRUE(signalled.empty());

        c.act(*box, property);
        ozu_test::process_events_until([&] { return box->currentText() == c.current; });
        ozu_test::process_pending_events();
        EXPECT_EQ(box->currentText(), c.current);
        EXPECT_EQ(property.get_value(), c.value);
        // Each change is signalled once, whichever side it came from: moving the box to follow the
        // property must not write the value back, and a choice in the box must not be written
        // twice.
        EXPECT_EQ(signalled, c.signalled);
        for (const auto& thread : index_threads) EXPECT_EQ(thread, gui_thread);
    }
}

}  // namespace
