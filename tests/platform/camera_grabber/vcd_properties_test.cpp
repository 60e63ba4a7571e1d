/*
 * Exercises a simulated set of camera properties through the same three steps throughout: find an
 * element by its path text, find an interface on it by identifier text, then query that for the
 * typed interface. The tests then read and write through the typed interface and compare with the
 * state and call log kept by the set. Each test builds its own set from one small table, so the
 * rows of that table decide which lookups may succeed.
 */
#include "platform/camera_grabber/vcd_properties.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/camera_grabber/identifiers.h"

namespace cg = kelvora::platform::camera_grabber;

namespace {

// Each braced identifier takes 38 characters, so the colon sits at index 38; the malformed-path
// check further down cuts the text there.
const std::wstring gain_value_path = L"{284C0E0F-010B-45BF-8291-09D90A459B28}:{B57D3000-0AC6-4819-A609-272A33140ACA}";

// Gain with a value element only; exposure with value, auto and one push.
cg::vcd_property_set camera_properties() {
    // A range row carries four numbers, of which the tests below read gain's 0 as minimum, 480 as
    // maximum and 34 as default. The switch and button rows give no numbers. Adding a row for
    // gain's auto element or for focus would break the tests that expect those lookups to fail.
    return cg::vcd_property_set({
        {cg::vcd_property_gain(), cg::vcd_element_value(), cg::vcd_interface_kind::range, 0, 480, 34, 34},
        {cg::vcd_property_exposure(), cg::vcd_element_value(), cg::vcd_interface_kind::range, 1, 30000, 333, 500},
        {cg::vcd_property_exposure(), cg::vcd_element_auto(), cg::vcd_interface_kind::switch_},
        {cg::vcd_property_exposure(), cg::vcd_element_one_push(), cg::vcd_interface_kind::button},
    });
}

std::wstring path(const cg::guid& property, const cg::guid& element) {
    return cg::string_from_clsid(property) + L":" + cg::string_from_clsid(element);
}

// The camera code's lookup: element by path, interface by identifier text,
// query for the same identifier. Any failing step leaves `found` empty.
template <class Interface>
std::int32_t look_up(const cg::vcd_property_set& set, const std::wstring& element_path, const cg::guid& interface_id,
                     std::shared_ptr<Interface>& found) {
    // Clearing first means an early return cannot leave a pointer from a previous lookup in the
    // caller's variable.
    found.reset();
    std::shared_ptr<cg::vcd_property_element> element;
    // A nonzero code is passed on unchanged, so the caller sees the result of the step that
    // failed.
    if (const auto code = set.items()->find_element(element_path, element); code != 0) return code;
    std::shared_ptr<cg::vcd_property_interface> generic;
    if (const auto code = element->find_interface(cg::string_from_clsid(interface_id), generic); code != 0)
        return code;
    // The same identifier serves twice, as text for the search and as a value here, and the caller
    // must pair it with the matching Interface type.
    return generic->query_interface(interface_id, found);
}

TEST(VcdPropertiesTest, GainValueIsFoundByItsPathAndKeepsWhatIsWritten) {
    const auto set = camera_properties();
    std::shared_ptr<cg::vcd_range_interface> range;
    ASSERT_EQ(look_up(set, gain_value_path, cg::vcd_interface_range(), range), cg::result_ok);
    ASSERT_TRUE(range);

    // None of the expected readings is -1, so a getter that reports success without filling its
    // output would be caught.
    std::int32_t value = -1, minimum = -1, maximum = -1, default_value = -1;
    EXPECT_EQ(range->put_value(12), cg::result_ok);
    EXPECT_EQ(range->get_value(value), cg::result_ok);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(range->get_range_min(minimum), cg::result_ok);
    EXPECT_EQ(range->get_range_max(maximum), cg::result_ok);
    EXPECT_EQ(range->get_default(default_value), cg::result_ok);
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, 480);
    EXPECT_EQ(default_value, 34);

    // Outside the range: refused, the value stays.
    EXPECT_EQ(range->put_value(481), cg::result_invalid_argument);
    EXPECT_EQ(range->put_value(-1), cg::result_invalid_argument);
    // Read from the set and not through the range interface, this shows that the accepted write of
    // 12 reached the set's own state.
    EXPECT_EQ(set.current_value(cg::vcd_property_gain(), cg::vcd_element_value()), 12);

    // Lower-case path texts name the same element.
    std::shared_ptr<cg::vcd_property_element> element;
    std::wstring lower = gain_value_path;
    // Only A to F need changing, since digits, braces, dashes and the colon have no case; B
    // becomes b by its distance from A.
    for (auto& c : lower)
        if (c >= L'A' && c <= L'F') c = static_cast<wchar_t>(c - L'A' + L'a');
    EXPECT_EQ(set.items()->find_element(lower, element), cg::result_ok);
}

TEST(VcdPropertiesTest, LookupsOfElementsAndInterfacesTheCameraDoesNotHaveFail) {
    const auto set = camera_properties();
    const auto gain_auto = path(cg::vcd_property_gain(), cg::vcd_element_auto());
    const auto exposure_auto = path(cg::vcd_property_exposure(), cg::vcd_element_auto());
    const auto exposure_push = path(cg::vcd_property_exposure(), cg::vcd_element_one_push());
    const auto focus_value = path(cg::vcd_property_focus(), cg::vcd_element_value());

    std::shared_ptr<cg::vcd_property_element> element;
    // Gain exists but has no auto element, while focus further down has no row at all; both must
    // fail, with any nonzero code accepted.
    EXPECT_NE(set.items()->find_element(gain_auto, element), 0);
    EXPECT_FALSE(element);
    EXPECT_NE(set.items()->find_element(focus_value, element), 0);
    // The 38-character cut keeps the whole gain identifier with its closing brace but drops the
    // colon and the element, so half a path must not match.
    for (const std::wstring& malformed : {std::wstring(L"gain"), gain_value_path.substr(0, 38), std::wstring()})
        EXPECT_NE(set.items()->find_element(malformed, element), 0);

    // The value element has a range interface only.
    std::shared_ptr<cg::vcd_switch_interface> as_switch;
    EXPECT_NE(look_up(set, gain_value_path, cg::vcd_interface_switch(), as_switch), 0);
    EXPECT_FALSE(as_switch);
    // Found as a range, but queried for a button: no such interface.
    ASSERT_EQ(set.items()->find_element(gain_value_path, element), 0);
    std::shared_ptr<cg::vcd_property_interface> generic;
    ASSERT_EQ(element->find_interface(cg::string_from_clsid(cg::vcd_interface_range()), generic), 0);
    std::shared_ptr<cg::vcd_button_interface> button;
    EXPECT_EQ(generic->query_interface(cg::vcd_interface_button(), button), cg::result_no_interface);
    EXPECT_FALSE(button);

    // The exposure's auto switch holds -1 for on and 0 for off.
    std::int16_t state = 1;
    ASSERT_EQ(look_up(set, exposure_auto, cg::vcd_interface_switch(), as_switch), 0);
    EXPECT_EQ(as_switch->get_switch(state), 0);
    EXPECT_EQ(state, 0);
    // Writing 1 reads back as -1, so the switch stores the on state in its own form and not the
    // number it was given.
    EXPECT_EQ(as_switch->put_switch(1), 0);
    EXPECT_EQ(as_switch->get_switch(state), 0);
    EXPECT_EQ(state, -1);
    ASSERT_EQ(look_up(set, exposure_push, cg::vcd_interface_button(), button), 0);
    EXPECT_EQ(button->push(), 0);
}

TEST(VcdPropertiesTest, ScriptedResultsAnswerTheNextCallsOnTheirElementOnly) {
    auto set = camera_properties();
    std::shared_ptr<cg::vcd_range_interface> gain;
    ASSERT_EQ(look_up(set, gain_value_path, cg::vcd_interface_range(), gain), 0);
    std::shared_ptr<cg::vcd_range_interface> exposure;
    ASSERT_EQ(look_up(set, path(cg::vcd_property_exposure(), cg::vcd_element_value()), cg::vcd_interface_range(),
                      exposure),
              0);

    // Emptying the log here makes the count of put_value records below cover just the writes that
    // follow.
    set.calls().clear();
    // Scripted results queue up per element and method: the first gain write takes -2, the second
    // -5, and the third finds the queue used up and is carried out normally.
    set.script_result(cg::vcd_property_gain(), cg::vcd_element_value(), "put_value", -2);
    set.script_result(cg::vcd_property_gain(), cg::vcd_element_value(), "put_value", -5);
    EXPECT_EQ(exposure->put_value(700), 0);  // another element: not scripted
    EXPECT_EQ(gain->put_value(20), -2);
    EXPECT_EQ(gain->put_value(21), -5);
    EXPECT_EQ(gain->put_value(22), 0);
    // The scripted writes changed nothing.
    EXPECT_EQ(set.current_value(cg::vcd_property_gain(), cg::vcd_element_value()), 22);

    // One scripted lookup failure is used up by one call: the first search returns -7 and leaves
    // the pointer empty, the second succeeds.
    set.script_result(cg::vcd_property_gain(), cg::vcd_element_value(), "find_element", -7);
    std::shared_ptr<cg::vcd_property_element> element;
    EXPECT_EQ(set.items()->find_element(gain_value_path, element), -7);
    EXPECT_FALSE(element);
    EXPECT_EQ(set.items()->find_element(gain_value_path, element), 0);

    // The four records are the exposure write of 700 and the gain writes of 20, 21 and 22, so
    // writes answered by a script are logged too. Index 1 is therefore the gain write of 20, with
    // its scripted -2 as the result.
    const auto writes = set.calls().records_of("put_value");
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[1].arguments, "{284C0E0F-010B-45BF-8291-09D90A459B28}:{B57D3000-0AC6-4819-A609-272A33140ACA}, 20");
    EXPECT_EQ(writes[1].result, "-2");
    EXPECT_NE(writes[1].thread, 0u);

    // A result can only be scripted for an element in the table; focus has no row, so the call
    // throws at once.
    EXPECT_THROW(set.script_result(cg::vcd_property_focus(), cg::vcd_element_value(), "put_value", -2),
                 std::out_of_range);
}

}  // namespace
