#pragma once

// What the D2XX stand-in tests share: an empty bus and call log before and
// after each test, and a plain device of a given location.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "platform/d2xx/device_bus.h"

namespace d2xx_test {

namespace d2 = kelvora::platform::d2xx;

class device_bus_test : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset() {
        d2::device_bus::instance().detach_all();
        d2::device_bus::instance().calls().clear();
    }

    static d2::device_description plain_device(std::uint32_t location, const std::string& serial = "FT0001",
                                               const std::string& description = "USB Serial") {
        d2::device_description d;
        d.flags = 2;
        d.type = 8;
        d.id = 0x04036014;
        d.location_id = location;
        d.serial_number = serial;
        d.description = description;
        return d;
    }

    static d2::ft_handle open_by_location(std::uint32_t location) {
        d2::ft_handle handle = nullptr;
        EXPECT_EQ(d2::FT_OpenEx(reinterpret_cast<const void*>(std::uintptr_t{location}), d2::open_by_location, &handle),
                  d2::status::ok);
        return handle;
    }
};

}  // namespace d2xx_test
