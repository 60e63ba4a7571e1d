/*
 * Turns the numeric folders of /proc into a list of processes and picks from such a list the ones
 * to end. Scanning and choosing are separate steps: take_process_snapshot does the reading, while
 * processes_to_end works on the finished list alone and sends no signal itself. The helpers return
 * an empty optional or an empty name when a process cannot be read, so one that exits halfway
 * through the scan is dropped or stays nameless and the scan goes on.
 */
#include "platform/linux/app_framework/process_snapshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <charconv>
#include <cstddef>
#include <optional>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "kvostd/util/ascii.h"

namespace kelvora::kvolinux::app_framework {

namespace {

// The whole text must be one positive number: "1234" gives 1234, while "self", "12a", "0" and a
// number too large for pid_t give nothing. This is how the scan tells process folders from the
// other entries of /proc.
std::optional<pid_t> parse_pid(std::string_view text) {
    pid_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end || value <= 0) return std::nullopt;
    return value;
}

// The first number after `key` on the line starting with it in a "status" file.
template <class Number>
std::optional<Number> status_number(const std::string& status, std::string_view key) {
    std::size_t at = 0;
    while (at < status.size()) {
        // The key is compared at the start of each line only, so the same letters further along a
        // line cannot be taken for it.
        const auto end = status.find('\n', at);
        const std::string_view line(status.data() + at, (end == std::string::npos ? status.size() : end) - at);
        if (line.substr(0, key.size()) == key) {
            auto rest = line.substr(key.size());
            while (!rest.empty() && (rest.front() == '\t' || rest.front() == ' ')) rest.remove_prefix(1);
            Number value{};
            // Parsing stops at the first character that is no digit, so "Uid:\t1000\t1001" yields
            // 1000, the first column, which is the real user id.
            const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
            if (ec != std::errc{}) return std::nullopt;
            return value;
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return std::nullopt;
}

// Plain POSIX reads: a process that exits while its /proc file is read makes
// read() fail with ESRCH, which libstdc++'s filebuf would turn into an
// exception. A vanished process is normal here, never an error.
std::optional<std::string> read_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[4096];
    // Files in /proc report a size of 0, so the length cannot be asked for beforehand and reading
    // goes on until read returns 0.
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

std::string_view base_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string executable_name_of(const std::filesystem::path& process_folder) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(process_folder / "exe", ec);
    if (!ec) {
        std::string_view text(target.native());
        constexpr std::string_view deleted = " (deleted)";
        // The size must be strictly larger, so a name is never cut down to nothing.
        if (text.size() > deleted.size() && text.substr(text.size() - deleted.size()) == deleted)
            text.remove_suffix(deleted.size());
        return std::string(base_name(text));
    }
    const auto cmdline = read_file(process_folder / "cmdline");
    if (!cmdline) return {};
    const std::string_view argv0(cmdline->c_str());  // up to the first NUL
    return std::string(base_name(argv0));
}

}  // namespace

std::vector<process_entry> take_process_snapshot(const std::filesystem::path& proc_root) {
    std::vector<process_entry> snapshot;
    const uid_t me = ::getuid();
    std::error_code ec;
    std::filesystem::directory_iterator it(proc_root, ec), end;
    // An error while stepping ends the loop, and the entries gathered until then are still
    // returned.
    for (; !ec && it != end; it.increment(ec)) {
        const auto pid = parse_pid(it->path().filename().native());
        if (!pid) continue;
        const auto status = read_file(it->path() / "status");
        if (!status) continue;
        const auto parent = status_number<pid_t>(*status, "PPid:");
        const auto real_uid = status_number<uid_t>(*status, "Uid:");
        if (!parent || !real_uid) continue;
        snapshot.push_back({*pid, *parent, *real_uid == me, executable_name_of(it->path())});
    }
    return snapshot;
}

bool image_name_matches(std::string_view executable_name, std::string_view image_name) {
    if (image_name.empty() || executable_name.empty()) return false;
    if (kvostd::util::equal_ignoring_ascii_case(executable_name, image_name)) return true;
    constexpr std::string_view windows_suffix = ".exe";
    // "Tool.EXE" is cut to "Tool" and so matches "tool". A bare ".exe" is not cut, since nothing
    // would be left to compare.
    if (image_name.size() > windows_suffix.size() &&
        kvostd::util::equal_ignoring_ascii_case(image_name.substr(image_name.size() - windows_suffix.size()),
                                                windows_suffix))
        return kvostd::util::equal_ignoring_ascii_case(executable_name,
                                                       image_name.substr(0, image_name.size() - windows_suffix.size()));
    return false;
}

std::vector<pid_t> processes_to_end(const std::vector<process_entry>& snapshot, std::string_view image_name) {
    // Maps a parent's pid to its children. Processes of other users are left out, so the walk
    // below does not pass through them to whatever they started.
    std::unordered_multimap<pid_t, pid_t> children;
    for (const auto& p : snapshot)
        if (p.own) children.emplace(p.parent_pid, p.pid);

    std::vector<pid_t> result;
    // Holds each pid already in the result. A match that is also the child of another match is
    // listed once, and parent links that form a loop still come to an end.
    std::unordered_set<pid_t> taken;
    for (const auto& p : snapshot)
        if (p.own && image_name_matches(p.executable_name, image_name) && taken.insert(p.pid).second)
            result.push_back(p.pid);
    // Breadth first from the matches: every descendant after its parent.
    for (std::size_t i = 0; i < result.size(); ++i) {
        // The result grows while it is walked, hence the index instead of an iterator, which
        // push_back could invalidate. With 10 matching, 20 its child and 30 the child of 20, the
        // list grows from 10 to 10, 20, 30.
        const auto [first, last] = children.equal_range(result[i]);
        for (auto c = first; c != last; ++c)
            if (taken.insert(c->second).second) result.push_back(c->second);
    }
    return result;
}

}  // namespace kelvora::kvolinux::app_framework
