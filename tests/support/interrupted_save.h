#pragma once

// Checks that a save which fails part-way (a full disk, injected through
// util::scoped_file_write_failure) costs nothing: for a few cut points the
// previous file stays byte for byte with its permission bits, no file is left
// beside it, and the caller is told what it is always told of a failed save.
// A save that then succeeds must change the file (keeping its permission
// bits), so that the check cannot pass for a save that never wrote it. A
// path that is a symbolic link must stay one.
//
// The expected report is found in the text of the exception the save throws
// or among the lines it logs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "kvostd/util/replace_file.h"
#include "support/logged_records.h"
#include "support/read_file.h"

namespace ozu_test {

struct interrupted_save {
    std::string name;               // shown when a check fails
    std::filesystem::path file;     // what the save replaces
    std::function<void(int)> save;  // the save as its callers make it, of a content that differs by number
    std::string report;             // thrown or logged when it fails
};

// The names in the folder, to see that nothing was left behind.
inline std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Runs the save and returns the exception's text, if any, and every line
// logged meanwhile.
inline std::vector<std::string> reports_of(const std::function<void()>& save) {
    std::vector<std::string> reports;
    for (const auto& record : everything_logged_while([&] {
             try {
                 save();
             } catch (const std::exception& e) {
                 reports.emplace_back(e.what());
             }
         }))
        reports.push_back(record.message);
    return reports;
}

// Saves content 0 as the previous file, then content 1, 2, 3 failing at
// different points, then content 4 successfully.
inline void expect_interrupted_save_keeps_the_previous_file(const interrupted_save& c) {
    namespace fs = std::filesystem;
    SCOPED_TRACE(c.name);
    c.save(0);
    const bool link = fs::is_symlink(fs::symlink_status(c.file));
    const fs::path stored = link ? fs::canonical(c.file) : c.file;
    const std::string previous = read_file(stored);
    ASSERT_FALSE(previous.empty()) << "the save does not write " << c.file;
    const auto permissions = fs::perms(0640);
    fs::permissions(stored, permissions);
    const auto folder_before = names_in(c.file.parent_path());
    const auto stored_folder_before = names_in(stored.parent_path());

    int content = 0;
    for (const std::size_t bytes : {std::size_t{0}, std::size_t{17}, std::numeric_limits<std::size_t>::max()}) {
        SCOPED_TRACE("failing after " + std::to_string(bytes) + " bytes");
        const kelvora::kvostd::util::scoped_file_write_failure full_disk(bytes, c.file.filename().string());
        const std::vector<std::string> reports = reports_of([&] { c.save(++content); });
        EXPECT_EQ(full_disk.failures(), 1u);
        EXPECT_TRUE(std::any_of(reports.begin(), reports.end(),
                                [&](const std::string& r) { return r.find(c.report) != std::string::npos; }))
            << "expected \"" << c.report << "\" among " << ::testing::PrintToString(reports);
        EXPECT_EQ(read_file(stored), previous);
        EXPECT_EQ(fs::status(stored).permissions(), permissions);
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(c.file)), link);
        EXPECT_EQ(names_in(c.file.parent_path()), folder_before);
        EXPECT_EQ(names_in(stored.parent_path()), stored_folder_before);
    }

    c.save(++content);
    EXPECT_NE(read_file(stored), previous) << "the save does not replace " << c.file;
    EXPECT_EQ(fs::status(stored).permissions(), permissions);
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(c.file)), link);
    EXPECT_EQ(names_in(c.file.parent_path()), folder_before);
    EXPECT_EQ(names_in(stored.parent_path()), stored_folder_before);
}

}  // namespace ozu_test
