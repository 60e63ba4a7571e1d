#pragma once

// A created kvd file for the group, channel, axis and channel-data export
// tests, with helpers to read the last error as a host does.
//
// The file has group 0 ("Group0", save bits 32) with two channel slots:
// channel 0 holds a buffer of kPoints x kLines zeros, channel 1 is empty.
// The handle is closed after each test, so every test starts on an empty
// handle table.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "FileManager.h"
#include "KVOKvdDll.h"
#include "KVOKvdDll64/support/ExportCalls.h"
#include "kvovexalib/dataset/DataBuffer.h"
#include "kvovexalib/dataset/DataSet.h"

namespace kvokvd_test {

// The last error of a runtime error thrown by the library: its message, in
// one line, without throw location or report.
inline ::testing::Matcher<std::string> ReportsMessage(const std::string& message) {
    return ::testing::Eq(message);
}

class ChannelExportTest : public ::testing::Test {
protected:
    static constexpr std::uint64_t kPoints = 4;
    static constexpr std::uint64_t kLines = 6;
    static constexpr std::uint64_t kMissingGroup = 7;
    static constexpr std::uint64_t kMissingChannel = 3;

    void SetUp() override {
        KVOGetLastError();
        handle_ = CreateKvdFile("channels.kvd");
        ASSERT_NE(handle_, 0u);
        ASSERT_EQ(CreateGroup(handle_, 32), 0u);
        SetChannelCount(handle_, 0, 2);
        SetChannelXYDimension(handle_, 0, 0, kPoints, kLines);
        ASSERT_EQ(LastError(), "");
    }

    void TearDown() override { CloseKvdFile(handle_); }

    kelvora::kvovexalib::dataset::CDataSet& DataSet() const {
        return kelvora::kvokvddll::GetFileHandleStruct(handle_).data_set;
    }

    kelvora::kvovexalib::dataset::CDataBuffer& Channel0() const { return *DataSet().GetChannel(0, 0); }

    std::uint64_t handle_ = 0;
};

}  // namespace kvokvd_test
