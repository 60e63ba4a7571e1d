/*
 * Checks that a stream is written to a file byte for byte, replacing what was there, and that a
 * failure gives a false result and an error record instead of an exception.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kvostd/util/log.h"
#include "kvostd/util/log_test_support.h"
#include "kvostd/util/write_stream_to_file.h"
#include "support/logged_records.h"
#include "support/temp_dir.h"

namespace {

namespace util = kelvora::kvostd::util;

TEST(WriteStreamToFileTest, ReplacesTheFileWithTheStreamsExactBytes) {
    ozu_test::temp_dir dir;
    const auto path = dir / "colormap.csv";
    // The temporary ofstream closes at the end of this statement, so the 1000 bytes are written
    // before the call. They outnumber the 14 new ones, so a missing truncation would leave a tail.
    std::ofstream(path) << std::string(1000, 'o');

    std::stringstream stream;
    stream << "1.5,NaN\n" << std::string(1, '\0') << "\r\n-2\n";
    stream.get();  // where the stream stands to read does not matter
    EXPECT_TRUE(util::write_stream_to_file(path, stream));
    EXPECT_EQ(ozu_test::read_file(path), "1.5,NaN\n" + std::string(1, '\0') + "\r\n-2\n");

    // Inserting an empty stream buffer with operator<< sets failbit on the output stream, yet an
    // empty source must count as success.
    std::ostringstream empty;
    EXPECT_TRUE(util::write_stream_to_file(path, empty));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(WriteStreamToFileTest, AFileThatCannotBeWrittenIsLoggedAndReported) {
    ozu_test::temp_dir dir;
    const auto into_missing_folder = dir / "absent" / "curves.csv";
    std::ostringstream stream;
    stream << "1,2\n";

    // Starts as true so that the false checked below can only come from the call.
    bool written = true;
    const auto logged = ozu_test::records_logged_while("write_stream_to_file", util::log_level::error, [&] {
        EXPECT_NO_THROW(written = util::write_stream_to_file(into_missing_folder, stream));
        EXPECT_FALSE(util::write_stream_to_file(dir.path(), stream));  // a folder is no file
    });
    EXPECT_FALSE(written);
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].message, "write_stream_to_file() could not write to " + into_missing_folder.string() +
                                     ": No such file or directory");
    EXPECT_EQ(logged[1].message,
              "write_stream_to_file() could not write to " + dir.path().string() + ": Is a directory");
}

}  // namespace
