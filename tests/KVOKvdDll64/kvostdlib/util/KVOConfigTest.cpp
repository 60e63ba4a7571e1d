/*
 * Checks the object that ties INI content to a file name. SaveKeys writes the rendered bytes over
 * the old file and throws if it cannot be opened. Destruction saves too if the second constructor
 * argument is true, but then a failure goes to the error reporter, since it must not leave the
 * destructor.
 */
#include <gtest/gtest.h>

#include <boost/exception/errinfo_api_function.hpp>
#include <boost/exception/errinfo_errno.hpp>
#include <boost/exception/get_error_info.hpp>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kvostdlib/util/ErrorReport.h"
#include "kvostdlib/util/KVOConfig.h"
#include "kvostdlib/util/KVOFileException.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace kelvora::kvostdlib::util {
namespace {

// Widens byte by byte, which is right for ASCII alone; the folder paths used here must therefore
// be ASCII.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

void Fill(CKVOConfig& config) {
    auto& content = config.GetIniContent();
    content.SelectCreateSection("DataSet");
    content.GetActiveSection().SetValue("Version", "2");
    content.SelectCreateSection("Unit");
    // Two UTF-8 bytes for one character, to show that the save writes them unchanged.
    content.GetActiveSection().SetValue("Name", "\xC2\xB5m");
}

const char* const kRendered = "[DataSet]\r\nVersion=2\r\n\r\n[Unit]\r\nName=\xC2\xB5m\r\n\r\n";

TEST(KVOConfigTest, SaveKeysWritesTheRenderedBytes) {
    ozu_test::temp_dir dir;
    const auto path = dir.path() / "h.ini";
    {
        // The braces close the stream before the save. The 500 bytes are longer than the rendered
        // text, so a file that was not cut would keep a visible tail.
        std::ofstream old(path, std::ios::binary);
        old << std::string(500, 'x');  // truncated by the save
    }
    CKVOConfig config(Wide(path.string()), false);
    EXPECT_EQ(config.GetFileName(), Wide(path.string()));
    Fill(config);
    config.SaveKeys();
    EXPECT_EQ(ozu_test::read_file(path), kRendered);
}

TEST(KVOConfigTest, SaveKeysToAMissingFolderFailsWithTheOpenRecords) {
    const std::string path = "no/such/dir/h.ini";
    CKVOConfig config(Wide(path), false);
    Fill(config);
    try {
        config.SaveKeys();
        ADD_FAILURE() << "no exception";
    } catch (const CKVOFileOpenException& e) {
        const std::string* file_name = boost::get_error_info<tag_filename>(e);
        // Null means the record was not attached; the test has to stop before it is read.
        ASSERT_NE(file_name, nullptr);
        EXPECT_EQ(*file_name, path);
        const int* error = boost::get_error_info<boost::errinfo_errno>(e);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(*error, ENOENT);
        const char* const* api = boost::get_error_info<boost::errinfo_api_function>(e);
        ASSERT_NE(api, nullptr);
        EXPECT_STREQ(*api, "open");
    }
}

TEST(KVOConfigTest, DestructionSavesOnlyWhenAskedTo) {
    ozu_test::temp_dir dir;
    const auto saved = dir.path() / "saved.ini";
    const auto kept = dir.path() / "kept.ini";
    {
        // The closing brace of this block destroys the object and so triggers the save that is
        // checked below.
        CKVOConfig config(Wide(saved.string()), true);
        Fill(config);
    }
    {
        CKVOConfig config(Wide(kept.string()), false);
        Fill(config);
    }
    EXPECT_EQ(ozu_test::read_file(saved), kRendered);
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(KVOConfigTest, AFailingSaveOnDestructionIsReportedNotThrown) {
    ozu_test::temp_dir dir;
    const std::string path = (dir.path() / "missing" / "h.ini").string();
    std::vector<std::string> reports;
    // The reporter refers to the local vector, so the previous one must be back in place before
    // the test ends.
    const ErrorReporter previous = SetErrorReporter([&](const std::string& text) { reports.push_back(text); });
    // The object is created and destroyed within the braces, so an exception leaving its
    // destructor would be noticed here.
    EXPECT_NO_THROW({
        CKVOConfig config(Wide(path), true);
        Fill(config);
    });
    SetErrorReporter(previous);
    ASSERT_EQ(reports.size(), 1u);
    // Searching backwards from position 0 matches only at the start; the error code that follows
    // is left open.
    EXPECT_EQ(reports[0].rfind("Unable to open the file: '" + path + "'", 0), 0u) << reports[0];
}

}  // namespace
}  // namespace kelvora::kvostdlib::util
