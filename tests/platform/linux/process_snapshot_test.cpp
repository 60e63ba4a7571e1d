/*
 * Tests the three steps behind finding and ending processes by name, none of which touches a real
 * process here. take_process_snapshot reads a folder laid out like /proc, which fake_process
 * builds. image_name_matches compares an executable's name with the wanted one, and
 * processes_to_end picks from a snapshot the pids to end and their order.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/app_framework/process_snapshot.h"
#include "support/temp_dir.h"

namespace {

using namespace kelvora::kvolinux::app_framework;

// The content may hold zero bytes; they are written too, as the string knows its length.
void write(const std::filesystem::path& file, const std::string& content) {
    std::ofstream(file, std::ios::binary) << content;
}

// A /proc entry as the kernel shows it; an empty `exe` leaves the link out.
void fake_process(const std::filesystem::path& proc, int pid, int parent, unsigned uid, const std::string& exe,
                  const std::string& cmdline) {
    const auto dir = proc / std::to_string(pid);
    std::filesystem::create_directory(dir);
    // Only the first Uid number, the real user, is set and the others are 0, so reading the wrong
    // column would give the wrong owner. The Name line is useless as a name, since the kernel cuts
    // it to 15 characters.
    write(dir / "status", "Name:\tcut-to-15-chars\nUmask:\t0022\nState:\tS (sleeping)\nPPid:\t" +
                              std::to_string(parent) + "\nUid:\t" + std::to_string(uid) + "\t0\t0\t0\n");
    if (!exe.empty()) std::filesystem::create_symlink(exe, dir / "exe");
    write(dir / "cmdline", cmdline);
}

TEST(ProcessSnapshotTest, ReadsNamesParentsAndOwnersFromProc) {
    ozu_test::temp_dir proc;
    const unsigned me = ::getuid();
    // The length is given because the text would otherwise end at its first zero byte, which here
    // separates the arguments.
    fake_process(proc.path(), 10, 1, me, "/opt/kelvora/OZU", std::string("OZU\0-x\0", 7));
    // The kernel adds " (deleted)" to the link once the program file is gone; it is not part of
    // the name.
    fake_process(proc.path(), 11, 10, me, "/opt/kelvora/V2700 (deleted)", "");
    // Without the link, the name comes from the first argument: /usr/bin/python3 gives "python3".
    fake_process(proc.path(), 12, 10, me, "", std::string("/usr/bin/python3\0script.py\0", 27));
    fake_process(proc.path(), 13, 1, me + 1, "/usr/bin/other", "");
    fake_process(proc.path(), 14, 1, me, "", "");  // zombie or kernel thread
    std::filesystem::create_directory(proc / "15");  // vanished: no status any more
    std::filesystem::create_directory(proc / "self");
    write(proc / "uptime", "1.0 2.0\n");

    auto snapshot = take_process_snapshot(proc.path());
    // A folder is listed in no particular order.
    std::sort(snapshot.begin(), snapshot.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });

    // Pids 10 to 14. Process 14 stays in with an empty name, whereas 15 has no status to read and
    // "self" and "uptime" are not numbers.
    ASSERT_EQ(snapshot.size(), 5u);
    const struct {
        pid_t pid, parent;
        bool own;
        const char* name;
    } expected[] = {
        {10, 1, true, "OZU"}, {11, 10, true, "V2700"}, {12, 10, true, "python3"}, {13, 1, false, "other"}, {14, 1, true, ""},
    };
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        EXPECT_EQ(snapshot[i].pid, expected[i].pid);
        EXPECT_EQ(snapshot[i].parent_pid, expected[i].parent);
        EXPECT_EQ(snapshot[i].own, expected[i].own);
        EXPECT_EQ(snapshot[i].executable_name, expected[i].name);
    }
}

TEST(ProcessSnapshotTest, MissingProcFolderGivesAnEmptySnapshot) {
    ozu_test::temp_dir tmp;
    EXPECT_TRUE(take_process_snapshot(tmp / "missing").empty());
}

TEST(ProcessSnapshotTest, MatchesWholeNamesIgnoringAsciiCaseAndWindowsSuffix) {
    // One ".exe" may be dropped from the wanted name, never from the executable's: "OZU.exe.exe"
    // leaves "OZU.exe", which is not "OZU". An empty name matches nothing, nor does ".exe", of
    // which nothing remains.
    const struct {
        const char* executable;
        const char* wanted;
        bool matches;
    } cases[] = {
        {"OZU", "OZU", true},
        {"OZU", "ozu", true},
        {"ozu", "oZu", true},
        {"OZU", "OZU.exe", true},
        {"OZU", "ozu.EXE", true},
        {"OZU.exe", "OZU.exe", true},
        {"OZU.exe", "OZU", false},
        {"OZU", "", false},
        {"", "", false},
        {"", ".exe", false},
        {"OZU", "OZ", false},
        {"OZU2", "OZU", false},
        {"OZU", "OZU.ex", false},
        {"OZU", "OZU.exe.exe", false},
        {"\xC3\x9C" "ber", "\xC3\xBC" "ber", false},  // only ASCII letters fold
    };
    for (const auto& c : cases)
        EXPECT_EQ(image_name_matches(c.executable, c.wanted), c.matches) << c.executable << " / " << c.wanted;
}

TEST(ProcessSnapshotTest, EndsMatchesAndAllTheirOwnDescendantsParentsFirst) {
    // Each row holds pid, parent, whether the process is the user's own, and name.
    const std::vector<process_entry> snapshot = {
        {1, 0, false, "init"},
        {10, 1, true, "V2700"},
        {11, 10, true, "helper"},
        {12, 11, true, "grandchild"},
        {13, 10, false, "foreign child"},
        {14, 13, true, "below foreign"},
        {20, 1, true, "v2700"},
        {21, 20, true, ""},
        {30, 1, false, "V2700"},
        {40, 1, true, "V2700x"},
        {41, 40, true, "V2700"},  // a match below a non-match
    };
    // First the matches in snapshot order, 10, 20 and 41, then their children 11 and 21, then
    // grandchild 12. Process 13 belongs to someone else, which also cuts off 14 below it; 30
    // matches but is foreign, and 40 only has a similar name.
    EXPECT_THAT(processes_to_end(snapshot, "V2700.exe"), ::testing::ElementsAre(10, 20, 41, 11, 21, 12));
    EXPECT_TRUE(processes_to_end(snapshot, "").empty());
    // A foreign match is not followed down either, or 10, 20 and 40 would be ended as children of
    // init.
    EXPECT_TRUE(processes_to_end(snapshot, "init").empty());
}

}  // namespace
