// A test program of its own, built into the folder that also holds the
// stand-in "libkvo_configuration.so": the configuration-library probe finds
// the library beside the running program, reports it and still uses the
// program's own library.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kvostd/config/config_log_capture.h"
#include "kvostd/config/kvo_config_dll_wrapper.h"
#include "kvostd/util/log.h"

namespace {

using kelvora::kvostd::config::kvo_config_dll_wrapper;
using kelvora::kvostd::util::log_level;

std::filesystem::path library_beside_program() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libkvo_configuration.so";
}

bool library_is_loaded() {
    void* handle = ::dlopen(library_beside_program().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

TEST(KvoConfigLibraryPresentTest, LibraryBesideTheProgramIsReportedAndReleased) {
    ASSERT_TRUE(std::filesystem::is_regular_file(library_beside_program()));
    ASSERT_FALSE(library_is_loaded());

    kelvora::kvostd::config::kvo_config_lib* lib = nullptr;
    const auto records =
        config_test::records_of_logger("kvo_config_dll_wrapper", [&] { lib = kvo_config_dll_wrapper::instance(); });

    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, log_level::info);
    EXPECT_EQ(records[0].message, "kvo_config library loaded with: v4 ");
    EXPECT_EQ(records[1].level, log_level::warning);
    EXPECT_EQ(records[1].message, "kvo_config library is older than internals(v4)");

    // The instance in use was made by the program: the library is gone again,
    // and the pointer lies in no loaded object (it is the program's heap).
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->version(), 4u);
    EXPECT_FALSE(library_is_loaded());
    Dl_info info{};
    EXPECT_EQ(::dladdr(lib, &info), 0) << (info.dli_fname ? info.dli_fname : "");
    EXPECT_EQ(kvo_config_dll_wrapper::instance(), lib);
}

TEST(KvoConfigLibraryPresentTest, ProgramExportsItsOwnInstance) {
    // What a library or tool looking up the plain name in this program finds.
    void* found = ::dlsym(RTLD_DEFAULT, "kvo_config_lib_instance");
    EXPECT_EQ(found, static_cast<void*>(&::kvo_config_lib_instance));
}

}  // namespace
