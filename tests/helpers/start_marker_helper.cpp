// A program that only leaves the file "started.marker" beside itself, with
// the number of arguments it was given, for tests that start a program and
// must see that it ran.

#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

int main(int argc, char**) {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return 1;
    std::string folder(path, static_cast<std::size_t>(length));
    folder.erase(folder.find_last_of('/'));
    std::ofstream marker(folder + "/started.marker");
    marker << argc - 1 << '\n';
    return marker.good() ? 0 : 1;
}
