// A test program of its own, built into a folder without the kvd library:
// the binding finds no library beside the running program, ignores one in
// the working directory, and loads it once it is copied beside the program.
//
// The library loads once per process, so everything runs in one test, in
// this order; the copy beside the program is removed again at the end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kvostd/io/kvd_meta_info.h"
#include "kvostd/io/kvo_kvd_dll_wrapper.h"
#include "support/logged_records.h"
#include "support/temp_dir.h"

namespace {

using kelvora::kvostd::io::kvd_meta_info;
using kelvora::kvostd::io::kvo_kvd_dll_not_available_exception_pl;
using kelvora::kvostd::io::kvo_kvd_dll_wrapper;
using kelvora::kvostd::util::kvo_exception;
using kelvora::kvostd::util::log_level;
using not_available = kvo_exception<kvo_kvd_dll_not_available_exception_pl>;

const char* const throw_expression = "util::kvo_exception<kvo_kvd_dll_not_available_exception_pl>{}";

std::filesystem::path program_folder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

class scoped_working_directory {
public:
    explicit scoped_working_directory(const std::filesystem::path& path) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~scoped_working_directory() {
        std::error_code ignored;
        std::filesystem::current_path(old_, ignored);
    }

private:
    std::filesystem::path old_;
};

class scoped_file_removal {
public:
    explicit scoped_file_removal(std::filesystem::path path) : path_(std::move(path)) {}
    ~scoped_file_removal() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

private:
    std::filesystem::path path_;
};

// Whether each attempt logs exactly its one "Exception - " line and throws
// the not-available kind with an empty message.
void expect_each_construction_fails(const std::function<void()>& construct, int attempts) {
    int thrown = 0;
    const auto records = ozu_test::everything_logged_while([&] {
        for (int i = 0; i < attempts; ++i) {
            try {
                construct();
            } catch (const not_available& e) {
                EXPECT_STREQ(e.what(), "");
                ++thrown;
            }
        }
    });
    EXPECT_EQ(thrown, attempts);
    ASSERT_EQ(records.size(), static_cast<std::size_t>(attempts));
    for (const auto& record : records) {
        EXPECT_EQ(record.logger_name, "kvostd");
        EXPECT_EQ(record.level, log_level::error);
        EXPECT_EQ(record.message.rfind("Exception - ", 0), 0u) << record.message;
        EXPECT_NE(record.message.find(throw_expression), std::string::npos) << record.message;
    }
}

TEST(KvdLibraryMissingTest, NotBesideTheProgramNotFromTheWorkingDirectoryThenLoadedOnceBesideTheProgram) {
    const std::filesystem::path beside = program_folder() / "libKVOKvdDll.so";
    std::filesystem::remove(beside);  // left over by an interrupted run
    scoped_file_removal remove_copy_at_end(beside);

    // Missing: silent and repeatable.
    const auto silent = ozu_test::everything_logged_while([] {
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(kvo_kvd_dll_wrapper::is_available());
    });
    EXPECT_TRUE(silent.empty());

    expect_each_construction_fails([] { kvo_kvd_dll_wrapper wrapper; }, 2);
    expect_each_construction_fails([] { kvo_kvd_dll_wrapper wrapper("measurement.kvd"); }, 1);
    expect_each_construction_fails([] { kvd_meta_info meta("measurement.kvd"); }, 1);

    // Planted in the working directory under every name a search would try.
    {
        const ozu_test::temp_dir working_directory;
        for (const char* name : {"libKVOKvdDll.so", "KVOKvdDll", "KVOKvdDll.so", "KVOKvdDll.dll", "libKVOKvdDll.dll"})
            std::filesystem::copy_file(OZU_TEST_KVD_LIBRARY, working_directory / name);
        const scoped_working_directory inside(working_directory.path());
        EXPECT_FALSE(kvo_kvd_dll_wrapper::is_available());
        EXPECT_THROW(kvo_kvd_dll_wrapper{}, not_available);
    }

    // Beside the program: found by the next attempt, and kept.
    std::filesystem::copy_file(OZU_TEST_KVD_LIBRARY, beside);
    EXPECT_TRUE(kvo_kvd_dll_wrapper::is_available());
    std::filesystem::remove(beside);
    EXPECT_TRUE(kvo_kvd_dll_wrapper::is_available());
    kvo_kvd_dll_wrapper wrapper;
    EXPECT_EQ(wrapper.file_handle(), 0u);
}

}  // namespace
