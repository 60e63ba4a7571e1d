/*
 * Sorts discovered cameras into module groups by their names and creates the module that fits a
 * group. Classification gives each recognised camera its role; overview, microscope and generic
 * cameras form groups of one, while head cameras are collected first and paired afterwards.
 * Creation then reads a group's cameras by position, so the order in which a group is filled has
 * to match the order in which `create` reads it.
 */
#include "kvostd/camera/module/factory.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "kvostd/camera/module/generic.h"
#include "kvostd/camera/module/vexa_vizo_head.h"
#include "kvostd/camera/module/vexa_vizo_overview.h"
#include "kvostd/camera/module/vexa_vizo_umv.h"
#include "kvostd/util/ascii.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::camera::module {

namespace {

constexpr std::string_view overview_model = "DFK 72AUC02-F";
constexpr std::string_view umv_models[] = {"DFK 33UX249", "DMK 33UX249"};
constexpr std::string_view maker_serial_prefix = "4b564f";
constexpr std::size_t maker_serial_length = 15;

// Only the beginning has to match, so a name with further text after the model is accepted too.
bool is_umv_camera_model(std::string_view name) {
    for (const auto model : umv_models)
        if (util::starts_with_ignoring_ascii_case(name, model)) return true;
    return false;
}

bool has_maker_serial_prefix(std::string_view name) {
    // The exact length also guarantees a last character for the callers that inspect it.
    return name.size() == maker_serial_length && name.starts_with(maker_serial_prefix);
}

// Top and side serial texts name one head when all but their last character agree.
bool same_head(const camera_info& top, const camera_info& side) {
    // With 15 characters, the first 14 are compared: "4b564f00000012T" and "4b564f00000012S" name
    // one head, while "4b564f00000013S" belongs to another. Checking both lengths first keeps
    // shorter or longer names from matching on a common beginning.
    return top.name.size() == maker_serial_length && side.name.size() == maker_serial_length &&
           top.name.compare(0, maker_serial_length - 1, side.name, 0, maker_serial_length - 1) == 0;
}

// A head group with one camera yields that camera for position 0 and, for position 1, a default
// description carrying only the side role. The role argument is ignored when the camera exists.
camera_info camera_or_default(const camera_module_group& group, std::size_t position, camera_device_category role) {
    if (position < group.cameras.size()) return group.cameras[position];
    camera_info made_up;
    made_up.category = role;
    return made_up;
}

}  // namespace

std::vector<camera_module_group> classify_cameras(const std::vector<camera_info>& cameras) {
    std::vector<camera_module_group> groups;
    std::vector<camera_info> tops;
    std::vector<camera_info> sides;
    for (const auto& camera : cameras) {
        camera_info copy = camera;
        bool classified = false;
        // The overview model must match exactly, including case, unlike the microscope models
        // below.
        if (copy.name == overview_model) {
            copy.category = camera_device_category::overview;
            groups.push_back({camera_module_category::vexa_vizo_overview, {copy}});
            classified = true;
        }
        if (is_umv_camera_model(copy.name)) {
            copy.category = camera_device_category::umv;
            groups.push_back({camera_module_category::vexa_vizo_umv, {copy}});
            classified = true;
        }
        if (has_maker_serial_prefix(copy.name)) {
            // A serial with any other last letter stays unclassified and ends up in a generic
            // group.
            if (copy.name.back() == 'T') {
                copy.category = camera_device_category::top_view;
                tops.push_back(copy);
                classified = true;
            } else if (copy.name.back() == 'S') {
                copy.category = camera_device_category::side_view;
                sides.push_back(copy);
                classified = true;
            }
        }
        if (!classified) groups.push_back({camera_module_category::generic, {copy}});
    }
    // Pairing waits until all cameras are seen, so a side camera may be discovered before its top.
    // Head groups therefore follow all others, and a top or side without its partner forms no
    // group. The top goes first because `create` takes position 0 as the top view.
    for (const auto& top : tops)
        for (const auto& side : sides)
            if (same_head(top, side)) groups.push_back({camera_module_category::vexa_vizo_head, {top, side}});
    return groups;
}

std::shared_ptr<base> create(const camera_module_group& group) {
    using role = camera_device_category;
    switch (group.category) {
    case camera_module_category::vexa_vizo_head:
        return std::make_shared<vexa_vizo_head>(camera_or_default(group, 0, role::top_view),
                                                camera_or_default(group, 1, role::side_view));
    case camera_module_category::vexa_vizo_overview:
        return std::make_shared<vexa_vizo_overview>(camera_or_default(group, 0, role::overview));
    case camera_module_category::vexa_vizo_umv:
        return std::make_shared<vexa_vizo_umv>(camera_or_default(group, 0, role::umv));
    // Catches the generic category and every value without a case of its own, so the result is
    // never null.
    default:
        util::log(util::log_level::debug, "camera_module_category", "create() unknown/generic camera ");
        return std::make_shared<generic>(camera_or_default(group, 0, role::unknown));
    }
}

}  // namespace kelvora::kvostd::camera::module
