#pragma once

// Files of other owners and groups, for tests of saves into a folder that a
// group shares: which second group this process may give a file, and a save
// made by another user, in a child process that has given up root.
//
// No group is created: root may give a file any group, and an existing one
// ("users", "adm") serves; a user that is not root needs a second group of
// its own, and tests skip without one.

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <vector>

namespace ozu_test {

// The user and group "nobody": a user without any of the test's groups.
inline constexpr uid_t nobody_user = 65534;
inline constexpr gid_t nobody_group = 65534;

// A group other than the process's own that a file of the process may be
// given; none when there is none.
inline std::optional<gid_t> second_group() {
    const gid_t own = ::getegid();
    if (::geteuid() == 0) {
        for (const char* name : {"users", "adm"})
            if (const struct group* entry = ::getgrnam(name); entry != nullptr && entry->gr_gid != own)
                return entry->gr_gid;
        return own + 1;
    }
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(count > 0 ? count : 0));
    if (count > 0 && ::getgroups(count, groups.data()) == count)
        for (const gid_t group : groups)
            if (group != own) return group;
    return std::nullopt;
}

// Runs `body` in a child process that has become `uid` of the group `gid`
// (and no other group), and returns its exit code; -1 when it ended
// otherwise, 255 when it could not change its user. Only root may change its
// user. The child does nothing but `body`, so the test's other threads
// (whose locks it may have copied held) do not matter as long as `body`
// takes none of their locks.
inline int exit_code_as(uid_t uid, gid_t gid, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(255);
        ::_exit(body());
    }
    if (child < 0) return -1;
    int status = 0;
    pid_t waited = -1;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ozu_test
