/*
 * Checks what kvo_config_dll_wrapper::instance() does when its library cannot be loaded: it logs
 * an error and a warning and hands out a library of version 4. Both tests prepare a directory and
 * run the probe there in a child process, whose exit code carries the verdict back.
 */
#include "kvostd/config/kvo_config_dll_wrapper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "config_log_capture.h"
#include "kvostd/util/log.h"
#include "support/temp_dir.h"

namespace {

using kelvora::kvostd::config::kvo_config_dll_wrapper;
using kelvora::kvostd::util::log_level;

// The wrapper is built once per process, so each case runs in a child
// process of its own (a death-test child that exits normally). The child
// reports what differs on stderr and exits with 1.
void probe_and_exit(const std::filesystem::path& working_directory) {
    if (::chdir(working_directory.c_str()) != 0) {
        std::cerr << "chdir failed\n";
        std::exit(2);
    }
    kelvora::kvostd::config::kvo_config_lib* lib = nullptr;
    // The first call to instance() must happen inside the capture, because the load attempt and
    // its log lines come once per process.
    const auto records =
        config_test::records_of_logger("kvo_config_dll_wrapper", [&] { lib = kvo_config_dll_wrapper::instance(); });
    // The size check comes first so that the indexing stays in range. rfind with position 0 is a
    // prefix test, and the last term calls instance() again to see the same pointer.
    bool ok = records.size() == 2 && records[0].level == log_level::error &&
              records[0].message.rfind("load_dll() failed with exception e ", 0) == 0 &&
              records[1].level == log_level::warning &&
              records[1].message == "kvo_config library is older than internals(v4)" && lib != nullptr &&
              lib->version() == 4 && kvo_config_dll_wrapper::instance() == lib;
    if (!ok) {
        for (const auto& r : records) std::cerr << "[" << static_cast<int>(r.level) << "] " << r.message << "\n";
        std::cerr << "instance " << lib << "\n";
    }
    std::exit(ok ? 0 : 1);
}

TEST(KvoConfigDllWrapperTest, WithoutTheLibraryBesideTheProgramTheOwnLibraryIsUsed) {
    // In this style the child starts the program afresh and runs the test up to EXPECT_EXIT, so no
    // wrapper built earlier carries over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ozu_test::temp_dir empty_directory;
    EXPECT_EXIT(probe_and_exit(empty_directory.path()), testing::ExitedWithCode(0), "");
}

TEST(KvoConfigDllWrapperTest, LibraryInTheWorkingDirectoryIsNotLoaded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ozu_test::temp_dir working_directory;
    // The library lies in the working directory under two names, yet the probe expects the same
    // two log lines as in the empty directory.
    std::filesystem::copy_file(OZU_TEST_KVO_CONFIGURATION_LIBRARY, working_directory / "libkvo_configuration.so");
    std::filesystem::copy_file(OZU_TEST_KVO_CONFIGURATION_LIBRARY, working_directory / "kvo_configuration.so");
    EXPECT_EXIT(probe_and_exit(working_directory.path()), testing::ExitedWithCode(0), "");
}

}  // namespace
