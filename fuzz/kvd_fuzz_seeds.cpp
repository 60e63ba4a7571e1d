// Writes the round-trip sample files into the folder given as the only
// argument: the first corpus of the fuzz target.

#include <cstdio>

#include "KVOKvdDll64/support/KvdSampleFiles.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kvd_fuzz_seeds <folder>\n");
        return 2;
    }
    const auto paths = kvokvd_test::WriteSampleFiles(argv[1]);
    if (paths.empty()) {
        std::fprintf(stderr, "could not write the sample files: %s\n", KVOGetLastError());
        return 1;
    }
    for (const auto& path : paths) std::printf("%s\n", path.c_str());
    return 0;
}
