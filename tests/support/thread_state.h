#pragma once

// Whether another thread of this process has gone to sleep, read from the
// kernel: how a test learns that a caller is waiting on a future or a lock
// without timing it.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace ozu_test {

// Whether the kernel thread `tid` of this process is asleep (blocked), as a
// caller waiting on its future is. A thread that ends while its file is read
// is not: the failed read leaves the line empty (a stream iterator would
// throw it out of the test instead).
inline bool thread_blocked(std::uint32_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto end_of_name = text.rfind(')');
    return end_of_name != std::string::npos && end_of_name + 2 < text.size() && text[end_of_name + 2] == 'S';
}

// The name the kernel keeps for thread `tid` of this process (at most
// fifteen characters), empty when there is no such thread.
inline std::string thread_name(std::uint32_t tid) {
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// How many threads of this process carry a name that begins with `prefix`
// (the kernel keeps fifteen characters of a name): how a test learns that
// threads it cannot join, such as a detached one, have ended.
inline std::size_t threads_named(const std::string& prefix) {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name.compare(0, prefix.size(), prefix) == 0) ++count;
    }
    return count;
}

}  // namespace ozu_test
