// libFuzzer target: whatever the library opens must hold the channels and
// samples its header declares, and save to a file that opens again with the
// same content, without memory errors or undefined behaviour on the way. A
// difference aborts with what differs printed.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "KVOKvdDll64/support/KvdRoundTrip.h"

namespace {

// A private folder for the input and the saved copy, made once per process
// and removed at its exit. Never destroyed, so that the exit handler may
// still name it.
const std::string& WorkFolder() {
    static const std::string* const folder = new std::string([] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kvd-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit([] {
            std::remove((WorkFolder() + "/input.kvd").c_str());
            std::remove((WorkFolder() + "/copy.kvd").c_str());
            std::remove(WorkFolder().c_str());
        });
        return pattern;
    }());
    return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = WorkFolder() + "/input.kvd";
    const std::string copy = WorkFolder() + "/copy.kvd";
    {
        std::ofstream file(input, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!file.flush()) {
            std::perror("writing the input");
            std::abort();
        }
    }
    const kvokvd_test::RoundTripOutcome outcome = kvokvd_test::CheckRoundTrip(input, copy);
    if (!outcome.fault.empty()) {
        std::fprintf(stderr, "round trip fault: %s\n", outcome.fault.c_str());
        std::abort();
    }
    return 0;
}
