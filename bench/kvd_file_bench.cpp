// Open, read-all and save throughput of kvd files through the library's
// exports, against plain reading of the same file.
//
// For each size (1, 4, 64 and 256 MB of sample data) and sample width (16
// and 32 bits) the program builds a file with the write exports: one group of
// two channels of 2,000-point lines, enough lines for the size. It then
// times, each several times on this thread:
//   save      SaveKvdFile of the built handle
//   open      OpenKvdFile of the saved file
//   read-all  GetChannelData_LineRaw (raw, no line operation) of every line
//             of both channels into one caller array
//   plain     reading the whole file with read(2) into a 128 KiB buffer, as
//             cat does
//   limit     one pread(2) of the whole file into fresh anonymous memory
//             advised for transparent huge pages: what a page fault on fresh
//             memory allows on this machine (the same with 4 KiB pages is
//             printed beside it)
// Throughputs count the sample bytes of the file (the header is a few
// hundred bytes); the best and the median of the repetitions are printed.
// "open+read" is open followed by read-all, its ratios are against plain
// reading and against the limit. Peak memory is the growth of the peak
// resident set (VmHWM, reset before the open) over the resident set before
// the open, for open plus read-all, against the samples' size in memory
// (4 bytes a sample). The page faults of open plus read-all are counted too:
// on a virtual machine each fault on fresh memory may cost microseconds, so
// their number tells how a figure carries over to another machine.
//
// Every file is read right after it was written, so these figures are for a
// file in the page cache. Where the folder is not memory-backed, or a second
// copy can be made on one that is not, the file is also read once "cold"
// after asking the kernel to drop its cached pages; the share of the file
// still resident is printed with it, since the kernel may keep some.
//
// Outside the timings, every raw sample of every file is read back and
// compared with what was written, once per file.
//
// Usage: kvd_file_bench [folder] [repetitions]
// The folder defaults to /dev/shm when it exists (memory-backed, so the
// save's fsync costs nothing), else the temporary folder; the files go into
// a new subfolder that is removed at the end. Run it pinned to one core
// (taskset -c N) on a quiet machine.

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "KVOKvdDll.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kPoints = 2000;
constexpr std::uint64_t kChannels = 2;
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::size_t kPlainReadChunk = 128 * 1024;
constexpr unsigned long kTmpfsMagic = 0x01021994;

struct Case {
    std::uint64_t megabytes;
    int bits;
};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "kvd_file_bench: %s\n", what.c_str());
    std::exit(1);
}

void CheckExport(const char* what) {
    if (KVOHasLastError()) Fail(std::string(what) + ": " + KVOGetLastError());
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Time(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return Seconds(Clock::now() - start);
}

struct Figure {
    std::vector<double> seconds;
    void Add(double s) { seconds.push_back(s); }
    double Best() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double Median() const {
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

// MB/s of `bytes` in `seconds` (MB = 10^6 bytes).
double Rate(std::uint64_t bytes, double seconds) {
    return static_cast<double>(bytes) / seconds / 1e6;
}

// The raw value of sample p of line l of channel c, exact at the width:
// 16-bit files keep the top 16 bits of a raw value, 32-bit files all but the
// two lowest.
std::int32_t RawSample(int bits, std::uint64_t c, std::uint64_t l, std::uint64_t p) {
    std::uint32_t x = static_cast<std::uint32_t>(c * 0x9E3779B9u + l * 0x85EBCA6Bu + p * 0xC2B2AE35u);
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    const std::uint32_t mask = bits == 16 ? 0xFFFF0000u : 0xFFFFFFFCu;
    return static_cast<std::int32_t>(x & mask);
}

std::uint64_t LinesFor(const Case& c) {
    const std::uint64_t bytes_per_line = kPoints * static_cast<std::uint64_t>(c.bits / 8);
    return std::max<std::uint64_t>(1, c.megabytes * kMiB / (kChannels * bytes_per_line));
}

std::uint64_t BuildFile(const Case& c, const std::string& path, std::uint64_t lines) {
    const std::uint64_t h = CreateKvdFile(path.c_str());
    CheckExport("CreateKvdFile");
    const std::uint64_t g = CreateGroup(h, c.bits);
    SetChannelCount(h, g, kChannels);
    std::vector<std::int32_t> line(kPoints);
    for (std::uint64_t ch = 0; ch < kChannels; ++ch) {
        SetChannelXYDimension(h, g, ch, kPoints, lines);
        for (std::uint64_t l = 0; l < lines; ++l) {
            for (std::uint64_t p = 0; p < kPoints; ++p) line[p] = RawSample(c.bits, ch, l, p);
            SetChannelData_LineRaw(h, g, ch, l, line.data());
        }
    }
    CheckExport("building the file");
    return h;
}

// Every line of every channel of the file's first group, through the raw
// line getter.
void ReadAll(std::uint64_t h, std::uint64_t lines, std::vector<std::int32_t>& line) {
    std::uint64_t g = 0;
    GetAllGroupIds(h, &g);
    for (std::uint64_t ch = 0; ch < kChannels; ++ch) {
        for (std::uint64_t l = 0; l < lines; ++l) GetChannelData_LineRaw(h, g, ch, l, 0, line.data());
    }
    CheckExport("reading every line");
}

void Verify(const Case& c, std::uint64_t h, std::uint64_t lines) {
    std::uint64_t g = 0;
    GetAllGroupIds(h, &g);
    std::vector<std::int32_t> line(kPoints);
    for (std::uint64_t ch = 0; ch < kChannels; ++ch) {
        if (GetChannelData_Lines(h, g, ch) != lines || GetChannelData_Points(h, g, ch) != kPoints)
            Fail("the file read back has another shape");
        for (std::uint64_t l = 0; l < lines; ++l) {
            GetChannelData_LineRaw(h, g, ch, l, 0, line.data());
            for (std::uint64_t p = 0; p < kPoints; ++p) {
                if (line[p] != RawSample(c.bits, ch, l, p))
                    Fail("sample " + std::to_string(p) + " of line " + std::to_string(l) + " of channel " +
                         std::to_string(ch) + " changed in the round trip");
            }
        }
    }
    CheckExport("verifying the samples");
}

std::uint64_t StatusKilobytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == key) {
            std::uint64_t kb = 0;
            status >> kb;
            return kb;
        }
    }
    return 0;
}

// Resets the peak resident set to the current one; false where the kernel
// does not allow it.
bool ResetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// Minor and major page faults of this process so far.
std::uint64_t PageFaults() {
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_minflt) + static_cast<std::uint64_t>(usage.ru_majflt);
}

double PlainRead(const std::string& path, std::vector<char>& chunk) {
    return Time([&] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) Fail("cannot open " + path);
        while (::read(fd, chunk.data(), chunk.size()) > 0) {
        }
        ::close(fd);
    });
}

// One pread of the whole file into fresh anonymous memory, huge pages
// advised or not.
double ReadIntoFreshMemory(const std::string& path, std::uint64_t size, bool hugePages) {
    const std::size_t mapped = (size + 2 * kMiB - 1) / (2 * kMiB) * (2 * kMiB) + 2 * kMiB;
    void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) Fail("mmap failed");
    char* aligned = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(raw) + 2 * kMiB - 1) & ~(2 * kMiB - 1));
    if (hugePages) ::madvise(aligned, mapped - 2 * kMiB, MADV_HUGEPAGE);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("cannot open " + path);
    const double seconds = Time([&] {
        std::uint64_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd, aligned + done, size - done, static_cast<off_t>(done));
            if (n <= 0) Fail("pread failed");
            done += static_cast<std::uint64_t>(n);
        }
    });
    ::close(fd);
    ::munmap(raw, mapped);
    return seconds;
}

bool MemoryBacked(const std::string& folder) {
    struct statfs info;
    return ::statfs(folder.c_str(), &info) == 0 && static_cast<unsigned long>(info.f_type) == kTmpfsMagic;
}

// Share of the file's pages in the page cache, 0 ... 1.
double ResidentShare(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1.0;
    struct stat st;
    ::fstat(fd, &st);
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return 1.0;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> pages((size + page - 1) / page);
    ::mincore(map, size, pages.data());
    ::munmap(map, size);
    const auto resident = std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; });
    return pages.empty() ? 0.0 : static_cast<double>(resident) / static_cast<double>(pages.size());
}

// Asks the kernel to drop the file's cached pages (clean ones only).
void DropCachedPages(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

void RunCase(const Case& c, const fs::path& folder, const fs::path& coldFolder, int repetitions) {
    const std::uint64_t lines = LinesFor(c);
    const std::uint64_t samples = kChannels * lines * kPoints;
    const std::uint64_t sample_bytes = samples * static_cast<std::uint64_t>(c.bits / 8);
    const std::uint64_t memory_bytes = samples * 4;
    const std::string path = (folder / ("bench-" + std::to_string(c.megabytes) + "-" + std::to_string(c.bits) + ".kvd"))
                                 .string();

    Figure save, open, read_all, plain, limit, limit_small;
    std::uint64_t peak_growth = 0;
    std::vector<double> faults;
    bool peak_known = true;
    std::vector<std::int32_t> line(kPoints);
    std::vector<char> chunk(kPlainReadChunk);

    for (int r = 0; r < repetitions; ++r) {
        const std::uint64_t built = BuildFile(c, path, lines);
        save.Add(Time([&] { SaveKvdFile(built); }));
        CheckExport("SaveKvdFile");
        CloseKvdFile(built);

        malloc_trim(0);
        peak_known = ResetPeakResident() && peak_known;
        const std::uint64_t before_kb = StatusKilobytes("VmRSS:");
        std::uint64_t h = 0;
        const std::uint64_t faults_before = PageFaults();
        open.Add(Time([&] { h = OpenKvdFile(path.c_str()); }));
        CheckExport("OpenKvdFile");
        read_all.Add(Time([&] { ReadAll(h, lines, line); }));
        faults.push_back(static_cast<double>(PageFaults() - faults_before));
        const std::uint64_t peak_kb = StatusKilobytes("VmHWM:");
        peak_growth = std::max(peak_growth, (peak_kb > before_kb ? peak_kb - before_kb : 0) * 1024);
        if (r == 0) Verify(c, h, lines);
        CloseKvdFile(h);

        plain.Add(PlainRead(path, chunk));
        const std::uint64_t file_size = fs::file_size(path);
        limit.Add(ReadIntoFreshMemory(path, file_size, true));
        limit_small.Add(ReadIntoFreshMemory(path, file_size, false));
    }

    std::vector<double> open_read;
    for (std::size_t i = 0; i < open.seconds.size(); ++i) open_read.push_back(open.seconds[i] + read_all.seconds[i]);
    Figure both{open_read};

    const auto rates = [&](const Figure& f) {
        return std::to_string(static_cast<long>(Rate(sample_bytes, f.Best()))) + " / " +
               std::to_string(static_cast<long>(Rate(sample_bytes, f.Median())));
    };
    std::printf("\n%4llu MB, %2d-bit samples: 2 channels x %llu lines x %llu points, %.1f MB of samples in the file\n",
                static_cast<unsigned long long>(c.megabytes), c.bits, static_cast<unsigned long long>(lines),
                static_cast<unsigned long long>(kPoints), static_cast<double>(sample_bytes) / 1e6);
    std::printf("  MB/s of sample data, best / median of %d:\n", repetitions);
    std::printf("    save            %s\n", rates(save).c_str());
    std::printf("    open            %s\n", rates(open).c_str());
    std::printf("    read-all        %s\n", rates(read_all).c_str());
    std::printf("    open+read       %s\n", rates(both).c_str());
    std::printf("    plain read      %s\n", rates(plain).c_str());
    std::printf("    limit (2M/4K)   %s   (4K pages: %s)\n", rates(limit).c_str(), rates(limit_small).c_str());
    std::printf("  open+read vs plain read %.2f, vs limit %.2f (best figures)\n", plain.Best() / both.Best(),
                limit.Best() / both.Best());
    std::printf("  page faults of open+read: %.0f (median), %.1f per MB of samples\n", Figure{faults}.Median(),
                Figure{faults}.Median() / (static_cast<double>(sample_bytes) / 1e6));
    if (peak_known)
        std::printf("  peak memory of open+read: %.1f MB = %.2f x the %.1f MB of samples in memory\n",
                    static_cast<double>(peak_growth) / 1e6,
                    static_cast<double>(peak_growth) / static_cast<double>(memory_bytes),
                    static_cast<double>(memory_bytes) / 1e6);
    else
        std::printf("  peak memory: unknown (the peak resident set cannot be reset here)\n");

    // A cold read where the kernel can drop the cached pages of a copy.
    if (!coldFolder.empty()) {
        const fs::path cold = coldFolder / fs::path(path).filename();
        fs::copy_file(path, cold, fs::copy_options::overwrite_existing);
        DropCachedPages(cold.string());
        const double resident = ResidentShare(cold.string());
        std::uint64_t h = 0;
        const double seconds = Time([&] {
            h = OpenKvdFile(cold.string().c_str());
            CheckExport("OpenKvdFile (cold)");
            ReadAll(h, lines, line);
        });
        CloseKvdFile(h);
        fs::remove(cold);
        std::printf("  cold open+read (%.0f %% still cached): %ld MB/s\n", resident * 100.0,
                    static_cast<long>(Rate(sample_bytes, seconds)));
    }
    fs::remove(path);
}

fs::path MakeFolder(const fs::path& base) {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("kvd_file_bench_" + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) return candidate;
    }
    Fail("cannot create a folder in " + base.string());
}

}  // namespace

int main(int argc, char** argv) {
    fs::path base = argc > 1 ? fs::path(argv[1]) : (fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                                                   : fs::temp_directory_path());
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    const fs::path folder = MakeFolder(base);
    // A cold read needs a folder whose cache the kernel can drop.
    fs::path cold_folder;
    if (!MemoryBacked(folder.string()))
        cold_folder = folder;
    else if (!MemoryBacked(fs::temp_directory_path().string()))
        cold_folder = MakeFolder(fs::temp_directory_path());

    std::printf("kvd_file_bench: files in %s (%s), %d repetitions\n", folder.c_str(),
                MemoryBacked(folder.string()) ? "memory-backed" : "disk-backed", repetitions);
    std::printf("Every warm figure reads a file just written, from the page cache.\n");

    const Case cases[] = {{1, 16}, {1, 32}, {4, 16}, {4, 32}, {64, 16}, {64, 32}, {256, 16}, {256, 32}};
    try {
        for (const Case& c : cases) {
            RunCase(c, folder, cold_folder, repetitions);
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        fs::remove_all(folder);
        if (!cold_folder.empty() && cold_folder != folder) fs::remove_all(cold_folder);
        Fail(e.what());
    }
    fs::remove_all(folder);
    if (!cold_folder.empty() && cold_folder != folder) fs::remove_all(cold_folder);
    return 0;
}
