// Open time of kvd files against the size of their header: opening must cost
// time about linear in the file's size, so ten times the sections take about
// ten times as long.
//
// For 10^4, 10^5 and (where the file stays below 32 MB) 10^6 sections of
// each kind the program writes a file byte by byte and times OpenKvdFile of
// it (the best of the repetitions, on this thread):
//   empty      sections that no reader asks for ("[S17]" and nothing else)
//   channels   one group of that many channels, each of one 8-bit sample in
//              a section of its own
//   meta-info  that many top-level meta-info groups of one item each
//   sub-groups one meta-info group with that many sub-groups, and as many
//              items beside them
//   info items that many items of flat info groups, ten to a group
// and prints the times and the ratios of consecutive sizes. A ratio near 10
// is linear; one near 100 would be quadratic. From 10^4 to 10^5 the header's
// sections outgrow the processor's caches, which adds to the ratio.
//
// Usage: kvd_header_bench [folder] [repetitions]
// The folder defaults to /dev/shm when it exists, else the temporary folder;
// the files go into a new subfolder that is removed at the end. Run it
// pinned to one core (taskset -c N) on a quiet machine.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include "KVOKvdDll.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "kvd_header_bench: %s\n", what.c_str());
    std::exit(1);
}

struct Kind {
    const char* name;
    // The file's bytes for `n` sections.
    std::function<std::string(std::uint64_t n)> bytes;
};

std::string Line(const std::string& text) {
    return text + "\r\n";
}

std::string EmptySections(std::uint64_t n) {
    std::string file = Line("[DataSet]") + Line("Version=2") + Line("GroupCount=0") + Line("");
    for (std::uint64_t i = 0; i < n; ++i) file += Line("[S" + std::to_string(i) + "]") + Line("");
    return file + "#!";
}

std::string ChannelSections(std::uint64_t n) {
    std::string file =
        Line("[DataSet]") + Line("Version=2") + Line("GroupCount=1") + Line("Gr0-Count=" + std::to_string(n));
    for (std::uint64_t i = 0; i < n; ++i)
        file += Line("Gr0-Ch" + std::to_string(i) + "=DataSet-0:" + std::to_string(i));
    file += Line("");
    for (std::uint64_t i = 0; i < n; ++i) {
        file += Line("[DataSet-0:" + std::to_string(i) + "]") + Line("Version=2") + Line("Points=1") + Line("Lines=1") +
                Line("SaveBits=8") + Line("");
    }
    return file + "#!" + std::string(n, '\x05');
}

std::string MetaInfoGroups(std::uint64_t n) {
    std::string file =
        Line("[DataSet]") + Line("Version=2") + Line("GroupCount=0") + Line("InfoSetCount=" + std::to_string(n));
    for (std::uint64_t i = 0; i < n; ++i) file += Line("InfoSet" + std::to_string(i) + "=G" + std::to_string(i));
    file += Line("");
    for (std::uint64_t i = 0; i < n; ++i)
        file += Line("[DataSet\\G" + std::to_string(i) + "]") + Line("SubSectionCount=0") + Line("k=v") + Line("");
    return file + "#!";
}

std::string MetaInfoSubGroups(std::uint64_t n) {
    std::string file = Line("[DataSet]") + Line("Version=2") + Line("GroupCount=0") + Line("InfoSetCount=1") +
                       Line("InfoSet0=A") + Line("") + Line("[DataSet\\A]") +
                       Line("SubSectionCount=" + std::to_string(n));
    for (std::uint64_t i = 0; i < n; ++i) file += Line("SubSection" + std::to_string(i) + "=G" + std::to_string(i));
    for (std::uint64_t i = 0; i < n; ++i) file += Line("k" + std::to_string(i) + "=v");
    file += Line("");
    for (std::uint64_t i = 0; i < n; ++i)
        file += Line("[DataSet\\A\\G" + std::to_string(i) + "]") + Line("SubSectionCount=0") + Line("");
    return file + "#!";
}

std::string InfoItems(std::uint64_t n) {
    std::string file = Line("[DataSet]") + Line("Version=2") + Line("GroupCount=0") + Line("SetInfos=DataSet-Info") +
                       Line("") + Line("[DataSet-Info]");
    for (std::uint64_t i = 0; i < n; ++i) {
        if (i % 10 == 0) file += Line("-- Group" + std::to_string(i / 10) + " --=--------");
        file += Line("Item" + std::to_string(i) + "=" + std::to_string(i));
    }
    return file + Line("") + "#!";
}

double BestOpenSeconds(const std::string& path, int repetitions) {
    double best = std::numeric_limits<double>::infinity();
    for (int r = 0; r < repetitions; ++r) {
        const auto start = Clock::now();
        const std::uint64_t h = OpenKvdFile(path.c_str());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (h == 0) Fail("OpenKvdFile " + path + ": " + KVOGetLastError());
        CloseKvdFile(h);
        if (seconds < best) best = seconds;
    }
    return best;
}

fs::path MakeFolder(const fs::path& base) {
    std::string pattern = (base / "kvd-header-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot create a folder in " + base.string());
    return pattern;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1                 ? fs::path(argv[1])
                          : fs::exists("/dev/shm") ? fs::path("/dev/shm")
                                                   : fs::temp_directory_path();
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
    if (repetitions < 1) Fail("repetitions must be at least 1");
    const fs::path folder = MakeFolder(base);

    const Kind kinds[] = {
        {"empty", EmptySections},          {"channels", ChannelSections}, {"meta-info", MetaInfoGroups},
        {"sub-groups", MetaInfoSubGroups}, {"info items", InfoItems},
    };
    // 10^6 sections only where the file stays small enough to be quick.
    constexpr std::uint64_t kSizes[] = {10000, 100000, 1000000};
    constexpr std::uint64_t kLargestFile = 32 * 1000 * 1000;
    std::printf("kvd_header_bench: files in %s, best of %d opens\n", folder.c_str(), repetitions);
    std::printf("%-11s %12s %12s %12s %9s %9s\n", "sections", "10^4: s", "10^5: s", "10^6: s", "10^5/10^4",
                "10^6/10^5");
    for (const Kind& kind : kinds) {
        double seconds[3] = {0.0, 0.0, 0.0};
        for (int k = 0; k < 3; ++k) {
            const std::string bytes = kind.bytes(kSizes[k]);
            if (k == 2 && bytes.size() > kLargestFile) break;
            const std::string path = (folder / (std::string(kind.name) + ".kvd")).string();
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            seconds[k] = BestOpenSeconds(path, repetitions);
        }
        std::printf("%-11s %12.4f %12.4f ", kind.name, seconds[0], seconds[1]);
        if (seconds[2] > 0.0)
            std::printf("%12.4f %9.1f %9.1f\n", seconds[2], seconds[1] / seconds[0], seconds[2] / seconds[1]);
        else
            std::printf("%12s %9.1f %9s\n", "-", seconds[1] / seconds[0], "-");
    }
    fs::remove_all(folder);
    return 0;
}
