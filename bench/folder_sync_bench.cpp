// What the folder sync that ends every save of replace_file costs.
//
// For contents of 1 KiB (a settings file), 64 KiB (measurement information)
// and 4 MiB (an experiment picture) the program times, `repetitions` times
// each, in a new subfolder of the folder under test:
//   save         replace_file over an existing file, as OZU saves: a new
//                file written and synced, renamed over the target, the
//                folder synced
//   folder sync  the same steps done here by hand up to the rename, then the
//                folder's fsync timed on its own
// and prints the median and the mean in microseconds, and the folder sync's
// share of the save's median. The subfolder is removed at the end.
//
// Usage: folder_sync_bench [folder] [repetitions]
// The folder defaults to the temporary folder; a memory-backed folder
// (/dev/shm) syncs for free, so point it at the disk the files live on. Run
// it on a quiet machine.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "kvostd/util/replace_file.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double microseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct figures {
    double median;
    double mean;
};

figures summary(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], std::accumulate(times.begin(), times.end(), 0.0) / double(times.size())};
}

bool write_all(int fd, const std::string& content) {
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// The save's steps before the folder sync, then the folder sync alone;
// returns the folder sync's time, or a negative number on failure.
double time_folder_sync(const fs::path& folder, const fs::path& target, const std::string& content) {
    const fs::path temporary = folder / ".bench-save";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const bool written = write_all(fd, content) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), target.c_str()) != 0) return -1;
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return -1;
    const Clock::time_point start = Clock::now();
    const int synced = ::fsync(folder_fd);
    const double time = microseconds_since(start);
    ::close(folder_fd);
    return synced == 0 ? time : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
    const fs::path folder = base / ("folder_sync_bench_" + std::to_string(::getpid()));
    std::error_code error;
    if (!fs::create_directory(folder, error)) {
        std::fprintf(stderr, "cannot make %s: %s\n", folder.c_str(), error.message().c_str());
        return 1;
    }
    std::printf("folder %s, %d repetitions\n", folder.c_str(), repetitions);
    std::printf("%10s  %22s  %22s  %8s\n", "content", "save us (median/mean)", "folder sync us (med/mean)", "share");
    int result = 0;
    for (const std::size_t size : {std::size_t{1} << 10, std::size_t{64} << 10, std::size_t{4} << 20}) {
        const std::string content(size, 'x');
        const fs::path target = folder / "target";
        std::vector<double> saves;
        std::vector<double> syncs;
        for (int i = 0; i < repetitions && result == 0; ++i) {
            const Clock::time_point start = Clock::now();
            if (kelvora::kvostd::util::replace_file(target, content)) result = 1;
            saves.push_back(microseconds_since(start));
            const double sync = time_folder_sync(folder, target, content);
            if (sync < 0) result = 1;
            syncs.push_back(sync);
        }
        if (result != 0) break;
        const figures save = summary(saves);
        const figures sync = summary(syncs);
        std::printf("%8zu B  %10.0f / %9.0f  %10.0f / %9.0f  %7.0f%%\n", size, save.median, save.mean, sync.median,
                    sync.mean, 100.0 * sync.median / save.median);
    }
    fs::remove_all(folder, error);
    if (result != 0) std::fprintf(stderr, "a save failed\n");
    return result;
}
