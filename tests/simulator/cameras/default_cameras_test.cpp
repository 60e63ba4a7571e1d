/*
 * Checks that the default cameras carry the names, serials, paths and formats by which discovery
 * tells them apart. The test installs the set once, holds the descriptions against the naming
 * rules with the help of small text functions, and then installs again to see the duplicate
 * refused.
 */
#include "simulator/cameras/default_cameras.h"

#include <algorithm>
#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "kvostd/util/utf8.h"
#include "platform/camera_grabber/camera_table_fixture.h"
#include "platform/camera_grabber/identifiers.h"
#include "support/temp_dir.h"

namespace cg = kelvora::platform::camera_grabber;

namespace {

class DefaultCamerasTest : public camera_test::camera_table_test {};

std::string utf8(const std::wstring& text) {
    return kelvora::kvostd::util::wide_to_utf8(text);
}

// Folds A to Z and leaves other bytes alone, so multi-byte UTF-8 text survives and the locale has
// no say.
std::string lower(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The unique-name form the camera driver finds serials in: three letters or
// digits, a space, seven or more, a space, the serial.
bool unique_name_carries_serial(const std::string& name, std::int64_t serial) {
    const auto first_space = name.find(' ');
    // Without a first space, npos + 1 wraps to 0 and this search finds nothing either; the next
    // line then refuses the name.
    const auto second_space = name.find(' ', first_space + 1);
    // In "DFK 33UX249 123" the spaces are at 3 and 11, so the middle word has 11 - 3 - 1 = 7
    // characters, just enough.
    if (first_space != 3 || second_space == std::string::npos || second_space - first_space - 1 < 7) return false;
    for (std::size_t i = 0; i < second_space; ++i)
        if (i != first_space && !std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return name.substr(second_space + 1) == std::to_string(serial);
}

TEST_F(DefaultCamerasTest, FourCamerasThatDiscoverySortsIntoOverviewUmvAndOneHeadPair) {
    const auto cameras = kelvora::simulator::cameras::install_default_cameras();
    ASSERT_EQ(cameras.size(), 4u);
    // Equality also fixes the order, so the indexes used below are table positions as well.
    EXPECT_EQ(kelvora::simulator::cameras::device_table::instance().devices(), cameras);
    const auto& overview = cameras[0]->description();
    const auto& umv = cameras[1]->description();
    const auto& top = cameras[2]->description();
    const auto& side = cameras[3]->description();

    EXPECT_EQ(overview.friendly_name, L"DFK 72AUC02-F");
    EXPECT_TRUE(lower(utf8(umv.friendly_name)).starts_with("dfk 33ux249"));
    const std::string top_name = utf8(top.friendly_name);
    const std::string side_name = utf8(side.friendly_name);
    for (const auto& name : {top_name, side_name}) {
        // Fourteen characters of module serial, the same for both cameras, and one last letter
        // that tells top from side.
        EXPECT_EQ(name.size(), 15u);
        EXPECT_TRUE(name.starts_with("4b564f"));
        EXPECT_EQ(name.substr(0, 14), kelvora::simulator::cameras::head_module_serial);
    }
    EXPECT_EQ(top_name.back(), 'T');
    EXPECT_EQ(side_name.back(), 'S');

    for (const auto& camera : cameras) {
        const auto& d = camera->description();
        SCOPED_TRACE(d.device_path);
        EXPECT_EQ(lower(d.device_path), d.device_path);  // as the system reports paths
        EXPECT_TRUE(d.device_path.starts_with("\\\\?\\usb#vid_1a2b&pid_000"));
        ASSERT_TRUE(d.serial_number);
        // The # on both sides keeps a serial such as 12 from matching inside 123.
        EXPECT_NE(d.device_path.find("#" + std::to_string(*d.serial_number) + "#"), std::string::npos);
        EXPECT_EQ(unique_name_carries_serial(utf8(d.unique_name), *d.serial_number), camera != cameras[0])
            << "the overview model code has a hyphen, so its serial cannot be found by name";
        EXPECT_EQ(camera->vcd().current_value(cg::vcd_property_gain(), cg::vcd_element_value()), 0);
        EXPECT_EQ(camera->vcd().current_value(cg::vcd_property_exposure(), cg::vcd_element_auto()), 0);
    }
    EXPECT_EQ(umv.formats, (std::vector<std::string>{"RGB24 (640x480)", "RGB24 (1920x1200)"}));
    // at() throws if there are fewer than three formats, where an index would read past the end.
    EXPECT_EQ(overview.formats.at(2), "RGB24 (1296x972) [Binning 2x]");
    EXPECT_EQ(top.formats, overview.formats);
    EXPECT_EQ(side.formats, overview.formats);

    EXPECT_THROW(kelvora::simulator::cameras::install_default_cameras(), std::invalid_argument);
    // The refused second install must not have added a part of its set.
    EXPECT_EQ(kelvora::simulator::cameras::device_table::instance().devices().size(), 4u);
}

}  // namespace
