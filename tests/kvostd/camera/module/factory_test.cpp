/*
 * Checks the path from a list of cameras to a working module. Camera names are first sorted into
 * groups with a role for each camera, then a group is turned into a module whose class, cameras
 * and log lines are compared, and last the module is asked for devices by role. The sorting test
 * needs no devices, while the module tests run on the fixture's simulated cameras and read what is
 * logged during a call, so it matters which steps lie inside the captured block.
 */
#include "kvostd/camera/module/factory.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kvostd/camera/module/generic.h"
#include "kvostd/camera/module/vexa_vizo_head.h"
#include "kvostd/camera/module/vexa_vizo_overview.h"
#include "kvostd/camera/module/vexa_vizo_umv.h"
#include "module_fixture.h"
#include "support/logged_records.h"
#include "support/thrown_text.h"

namespace {

using namespace camera_module_test;
using cam::camera_device_category;
using cam::camera_module_category;
using kelvora::kvostd::util::log_level;

// Cameras named as given, each with a path of its own ("p0", "p1", ...).
std::vector<cam::camera_info> cameras_named(const std::vector<std::string>& names) {
    // Index and path follow the position, so two cameras with the same name can still be told
    // apart. The role starts as unknown, so any other role in a result was set by the sorting.
    std::vector<cam::camera_info> cameras;
    for (std::size_t i = 0; i < names.size(); ++i)
        cameras.push_back({cam::event_reason::connected, static_cast<std::int32_t>(i), names[i], "p" + std::to_string(i),
                           camera_device_category::unknown});
    return cameras;
}

struct expected_group {
    camera_module_category category;
    std::vector<std::pair<std::size_t, camera_device_category>> cameras;  // input position, role
};

TEST(ClassifyCameras, SortsCamerasByNameIntoGroupsWithHeadPairsLast) {
    using C = camera_module_category;
    using D = camera_device_category;
    // The overview name must match in full and in case, while the UMV model may have any case and
    // more text after it. A head name is "4b564f", eight characters and T or S, 15 in all; with 14
    // it counts as generic. A top or side without a partner of the same serial is left out of the
    // result altogether, and a top with two sides appears in two groups.
    const struct {
        const char* name;
        std::vector<std::string> cameras;
        std::vector<expected_group> groups;
    } cases[] = {
        {"overview", {"DFK 72AUC02-F"}, {{C::vexa_vizo_overview, {{0, D::overview}}}}},
        {"overview name in lower case", {"dfk 72auc02-f"}, {{C::generic, {{0, D::unknown}}}}},
        {"overview name with more", {"DFK 72AUC02-F2"}, {{C::generic, {{0, D::unknown}}}}},
        {"umv model with more", {"DMK 33UX249 x"}, {{C::vexa_vizo_umv, {{0, D::umv}}}}},
        {"umv model in lower case", {"dfk 33ux249"}, {{C::vexa_vizo_umv, {{0, D::umv}}}}},
        {"head top then side", {"4b564f01234567T", "4b564f01234567S"},
         {{C::vexa_vizo_head, {{0, D::top_view}, {1, D::side_view}}}}},
        {"head side then top", {"4b564f01234567S", "4b564f01234567T"},
         {{C::vexa_vizo_head, {{1, D::top_view}, {0, D::side_view}}}}},
        {"lone top", {"4b564f01234567T"}, {}},
        {"neither top nor side", {"4b564f01234567X"}, {{C::generic, {{0, D::unknown}}}}},
        {"prefix in upper case", {"4B564F01234567T"}, {{C::generic, {{0, D::unknown}}}}},
        {"one character short", {"4b564f0123456T", "4b564f0123456S"},
         {{C::generic, {{0, D::unknown}}}, {C::generic, {{1, D::unknown}}}}},
        {"serials that differ", {"4b564f01234567T", "4b564f01234568S"}, {}},
        {"two heads",
         {"4b564f0000000BS", "4b564f0000000AT", "4b564f0000000BT", "4b564f0000000AS"},
         {{C::vexa_vizo_head, {{1, D::top_view}, {3, D::side_view}}},
          {C::vexa_vizo_head, {{2, D::top_view}, {0, D::side_view}}}}},
        {"one top, two sides", {"4b564f01234567T", "4b564f01234567S", "4b564f01234567S"},
         {{C::vexa_vizo_head, {{0, D::top_view}, {1, D::side_view}}},
          {C::vexa_vizo_head, {{0, D::top_view}, {2, D::side_view}}}}},
        {"others keep their order",
         {"USB Camera", "4b564f01234567T", "DFK 72AUC02-F", "4b564f01234567S", "DFK 33UX249", "Webcam"},
         {{C::generic, {{0, D::unknown}}},
          {C::vexa_vizo_overview, {{2, D::overview}}},
          {C::vexa_vizo_umv, {{4, D::umv}}},
          {C::generic, {{5, D::unknown}}},
          {C::vexa_vizo_head, {{1, D::top_view}, {3, D::side_view}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = cameras_named(c.cameras);
        std::vector<cam::camera_module_group> expected;
        for (const auto& group : c.groups) {
            cam::camera_module_group made{group.category, {}};
            for (const auto& [position, role] : group.cameras) {
                // Copies the input camera and changes the role alone, so the comparison also shows
                // that index, name and path came through unchanged.
                auto camera = input[position];
                camera.category = role;
                made.cameras.push_back(camera);
            }
            expected.push_back(made);
        }
        EXPECT_EQ(mod::classify_cameras(input), expected);
    }
}

class ModuleFactoryTest : public camera_module_fixture {};

// The cast gives null for another class. As a plain function template it fits the function pointer
// in the case table, one instance per module class.
template <class Module>
bool is_a(const std::shared_ptr<mod::base>& module) {
    return dynamic_cast<Module*>(module.get()) != nullptr;
}

TEST_F(ModuleFactoryTest, EachKindBuildsItsModuleWithMadeUpCamerasForAnEmptyGroupAndLogsItsLife) {
    const auto head = group_of(camera_module_category::vexa_vizo_head);
    const auto overview = group_of(camera_module_category::vexa_vizo_overview);
    const auto generic = group_of(camera_module_category::generic);
    using C = camera_module_category;
    using D = camera_device_category;
    // An empty group gets made-up cameras with index -1 and no name or path, one per role: two for
    // the head, top before side. The kind 9 is no known category and falls back to the generic
    // module, which then reports generic as its own category.
    const struct {
        const char* name;
        cam::camera_module_group group;
        bool (*right_class)(const std::shared_ptr<mod::base>&);
        C category;
        std::string display_name;
        std::string class_name;
        std::vector<cam::camera_info> cameras;
    } cases[] = {
        {"overview", overview, is_a<mod::vexa_vizo_overview>, C::vexa_vizo_overview, "Vexa ViZo overview camera",
         "vexa_vizo_overview", overview.cameras},
        {"empty overview", {C::vexa_vizo_overview, {}}, is_a<mod::vexa_vizo_overview>, C::vexa_vizo_overview,
         "Vexa ViZo overview camera", "vexa_vizo_overview", {{cam::event_reason::unknown, -1, "", "", D::overview}}},
        {"empty umv", {C::vexa_vizo_umv, {}}, is_a<mod::vexa_vizo_umv>, C::vexa_vizo_umv, "Vexa ViZo UMV camera",
         "vexa_vizo_umv", {{cam::event_reason::unknown, -1, "", "", D::umv}}},
        {"head", head, is_a<mod::vexa_vizo_head>, C::vexa_vizo_head, "vexa vizo head", "vexa_vizo_head",
         head.cameras},
        {"empty head", {C::vexa_vizo_head, {}}, is_a<mod::vexa_vizo_head>, C::vexa_vizo_head, "vexa vizo head",
         "vexa_vizo_head",
         {{cam::event_reason::unknown, -1, "", "", D::top_view}, {cam::event_reason::unknown, -1, "", "", D::side_view}}},
        {"generic", generic, is_a<mod::generic>, C::generic, "Generic camera module", "generic", generic.cameras},
        {"empty generic", {C::generic, {}}, is_a<mod::generic>, C::generic, "Generic camera module", "generic",
         {cam::camera_info{}}},
        {"unknown kind", {static_cast<C>(9), generic.cameras}, is_a<mod::generic>, C::generic,
         "Generic camera module", "generic", generic.cameras},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The module lives inside the captured block, so its destructor runs before the capture
        // ends and its closing lines are recorded too.
        const auto records = ozu_test::everything_logged_while([&] {
            const auto module = mod::create(c.group);
            // A failed ASSERT leaves the lambda alone; the log comparison below still runs.
            ASSERT_TRUE(c.right_class(module));
            EXPECT_EQ(module->category(), c.category);
            EXPECT_EQ(module->name(), c.display_name);
            EXPECT_EQ(module->cameras(), c.cameras);
            // Only a generic camera that discovery saw counts as open before it is assigned.
            EXPECT_EQ(module->is_open(), c.category == C::generic && c.cameras.front().index != -1);
        });
        // The module's base comes first and goes last, around its devices.
        std::vector<std::pair<std::string, std::string>> lines;
        // Keeps debug lines of the module, factory and device loggers. Text after "base() " or
        // "~base() " varies by device and is replaced: "base() abc" becomes "base() device". The
        // module's own "base()" has no space after it and stays as it is.
        for (const auto& r : records)
            if (r.level == log_level::debug &&
                (r.logger_name.starts_with("camera::module::") || r.logger_name == "camera_module_category" ||
                 r.logger_name == "camera::device::base"))
                lines.emplace_back(r.logger_name, r.message.starts_with("base() ") || r.message.starts_with("~base() ")
                                                      ? r.message.substr(0, r.message.find(' ')) + " device"
                                                      : r.message);
        std::vector<std::pair<std::string, std::string>> expected;
        // The row with the unknown kind expects this line as well, since its category is generic.
        // The space at the end is part of the message.
        if (c.category == C::generic) expected.emplace_back("camera_module_category", "create() unknown/generic camera ");
        const std::string channel = "camera::module::" + c.class_name;
        const std::size_t devices = c.cameras.size();
        // Lines follow C++ construction order, base class, devices, then the constructor body, and
        // the reverse on destruction. With n devices that makes 4 + 2n lines, so 8 for a head and
        // 6 for an overview module; a generic one has 7 with the factory's line.
        expected.emplace_back("camera::module::base", "base()");
        for (std::size_t i = 0; i < devices; ++i) expected.emplace_back("camera::device::base", "base() device");
        expected.emplace_back(channel, c.class_name + "()");
        expected.emplace_back(channel, "~" + c.class_name + "()");
        for (std::size_t i = 0; i < devices; ++i) expected.emplace_back("camera::device::base", "~base() device");
        expected.emplace_back("camera::module::base", "~base()");
        EXPECT_EQ(lines, expected);
    }
}

TEST_F(ModuleFactoryTest, ARoleTheModuleLacksThrowsItsTextAndLogsNothing) {
    using C = camera_module_category;
    using D = camera_device_category;
    const struct {
        C kind;
        D role;
        // The number at the end of a text is the value of the role asked for, such as 2 for the
        // top view; the generic module's text has none.
        std::string thrown;  // empty: the device of that role
    } cases[] = {
        {C::vexa_vizo_overview, D::overview, ""},
        {C::vexa_vizo_overview, D::top_view, "ERROR vexa_vizo_overview camera_device_category not supported 2"},
        {C::vexa_vizo_umv, D::umv, ""},
        {C::vexa_vizo_umv, D::overview, "ERROR vexa_vizo_umv camera_device_category not supported 5"},
        {C::vexa_vizo_head, D::top_view, ""},
        {C::vexa_vizo_head, D::side_view, ""},
        {C::vexa_vizo_head, D::overview, "ERROR vexa_vizo_head camera_device_category not supported 5"},
        {C::generic, D::unknown, ""},
        {C::generic, D::overview, "camera_device_category not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " asked for " + std::to_string(static_cast<int>(c.role)));
        // Created before the capture starts, since its construction lines would otherwise count as
        // logged. The empty group is enough because the made-up cameras carry the roles.
        const auto module = mod::create({c.kind, {}});
        const auto logged = ozu_test::everything_logged_while([&] {
            if (c.thrown.empty()) {
                // This device goes out of scope within the capture, so handing it out and letting
                // it go must both stay silent.
                const auto device = module->camera(c.role);
                ASSERT_TRUE(device);
                EXPECT_EQ(device.category(), c.role);
            } else {
                EXPECT_EQ(ozu_test::thrown_text<std::runtime_error>([&] { module->camera(c.role); }), c.thrown);
            }
        });
        // The message is evaluated on failure alone, so front() is not called on an empty list.
        EXPECT_TRUE(logged.empty()) << logged.front().message;
        // The main device is the only one, or the head's top camera.
        EXPECT_EQ(module->main_camera().category(),
                  c.kind == C::vexa_vizo_head ? D::top_view : module->cameras().front().category);
    }
}

}  // namespace
