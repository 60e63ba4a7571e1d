#pragma once

// What the camera stand-in tests share: a fixture that leaves the
// process-wide device table empty before and after each test, and a device
// description with the test pattern's formats and one gain element.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/camera_grabber/identifiers.h"
#include "simulator/cameras.h"

namespace camera_test {

namespace cg = kelvora::platform::camera_grabber;

class camera_table_test : public ::testing::Test {
protected:
    void SetUp() override { kelvora::simulator::cameras::device_table::instance().detach_all(); }
    void TearDown() override { kelvora::simulator::cameras::device_table::instance().detach_all(); }

    static cg::device_description device(const std::string& path, const std::wstring& name = L"Test Camera") {
        cg::device_description description;
        description.friendly_name = name;
        description.unique_name = L"DFK 33UX249 12345";
        description.serial_number = 12345;
        description.device_path = path;
        description.formats = {"RGB24 (640x480)", "RGB24 (1920x1200)", "RGB24 (1296x972) [Binning 2x]"};
        description.vcd_elements = {
            {cg::vcd_property_gain(), cg::vcd_element_value(), cg::vcd_interface_kind::range, 0, 480, 34, 34}};
        return description;
    }

    static std::shared_ptr<cg::attached_device> attach(const std::string& path,
                                                       const std::wstring& name = L"Test Camera") {
        return kelvora::simulator::cameras::device_table::instance().attach(
            device(path, name), std::make_shared<cg::test_pattern_source>());
    }
};

}  // namespace camera_test
