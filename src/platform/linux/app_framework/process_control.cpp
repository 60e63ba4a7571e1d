#include "platform/linux/app_framework/process_control.h"

#include <spawn.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

#include "kvostd/util/log.h"
#include "platform/linux/app_framework/process_snapshot.h"

extern char** environ;

namespace kelvora::kvostd::app_framework {

std::unique_ptr<process_control> process_control::create() {
    return std::make_unique<kvolinux::app_framework::process_control>();
}

}  // namespace kelvora::kvostd::app_framework

namespace kelvora::kvolinux::app_framework {

namespace {

void report_failure(const std::string& what, const std::string& path, int error) {
    kvostd::util::log(kvostd::util::log_level::error, "process_control",
                      what + " " + path + ": " + std::system_category().message(error));
}

// Spawn attributes that give the child a clean signal state: the calling
// thread's mask and the caller's ignored signals are not what a freshly
// started program expects.
class clean_signal_attributes {
public:
    clean_signal_attributes() {
        ok_ = ::posix_spawnattr_init(&attr_) == 0;
        if (!ok_) return;
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        ok_ = ::posix_spawnattr_setsigmask(&attr_, &none) == 0 && ::posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
              ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    clean_signal_attributes(const clean_signal_attributes&) = delete;
    clean_signal_attributes& operator=(const clean_signal_attributes&) = delete;
    ~clean_signal_attributes() { ::posix_spawnattr_destroy(&attr_); }

    const posix_spawnattr_t* get() const { return ok_ ? &attr_ : nullptr; }

private:
    posix_spawnattr_t attr_{};
    bool ok_ = false;
};

// The child gets only standard input, output and error: descriptors we
// opened without close-on-exec (log files, sockets) must not stay open in a
// program that may outlive us.
class standard_streams_only {
public:
    standard_streams_only() {
        ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
        if (ok_) ok_ = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
    }
    standard_streams_only(const standard_streams_only&) = delete;
    standard_streams_only& operator=(const standard_streams_only&) = delete;
    ~standard_streams_only() { ::posix_spawn_file_actions_destroy(&actions_); }

    const posix_spawn_file_actions_t* get() const { return ok_ ? &actions_ : nullptr; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

}  // namespace

std::uint64_t process_control::count_by_image_name(const std::string& image_name) {
    if (image_name.empty()) return 0;
    std::uint64_t count = 0;
    for (const auto& p : take_process_snapshot())
        if (p.own && image_name_matches(p.executable_name, image_name)) ++count;
    return count;
}

void process_control::start_process(const std::string& path) {
    const clean_signal_attributes attributes;
    const standard_streams_only file_actions;
    std::string argv0 = path;
    char* argv[] = {argv0.data(), nullptr};
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, path.c_str(), file_actions.get(), attributes.get(), argv, environ);
    if (error != 0) {
        report_failure("start_process() could not start", path, error);
        return;
    }
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error& e) {
        // Without a waiter the child stays a zombie until we exit; it runs all the same.
        report_failure("start_process() could not watch", path, e.code().value());
    }
}

void process_control::kill_by_image_name(const std::string& image_name) {
    if (image_name.empty()) return;
    for (const pid_t pid : processes_to_end(take_process_snapshot(), image_name)) ::kill(pid, SIGKILL);
}

}  // namespace kelvora::kvolinux::app_framework
