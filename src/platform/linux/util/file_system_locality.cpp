/*
 * Decides from a file system's magic number, and for FUSE from its mount type too, whether it
 * counts as local, and finds that mount type in a mountinfo text. Both functions work on their
 * arguments alone, so the caller does the system calls.
 */
#include "platform/linux/util/file_system_locality.h"

#include <linux/magic.h>

#include <charconv>
#include <sstream>
#include <system_error>

namespace kelvora::kvolinux::util {

namespace {

// Both halves must be numbers from end to end: "8:1" matches major 8 and minor 1, while "8:1x",
// "8" and ":1" match nothing.
bool is_device(std::string_view field, unsigned major, unsigned minor) {
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) return false;
    unsigned line_major = 0, line_minor = 0;
    const auto* end = field.data() + field.size();
    const auto a = std::from_chars(field.data(), field.data() + colon, line_major);
    const auto b = std::from_chars(field.data() + colon + 1, end, line_minor);
    return a.ec == std::errc{} && a.ptr == field.data() + colon && b.ec == std::errc{} && b.ptr == end &&
           line_major == major && line_minor == minor;
}

}  // namespace

bool file_system_is_not_local(std::uint64_t type_magic, std::string_view mount_type) {
    // Magic numbers have 32 bits. Where f_type is a signed 32-bit field, a high one would arrive
    // sign-extended, and the cast removes the extra bits.
    switch (static_cast<std::uint32_t>(type_magic)) {
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case CIFS_SUPER_MAGIC:
        case SMB2_SUPER_MAGIC:
        case AFS_SUPER_MAGIC:
        case AFS_FS_MAGIC:
        case CODA_SUPER_MAGIC:
        case NCP_SUPER_MAGIC:
        case V9FS_MAGIC:
        case ISOFS_SUPER_MAGIC:
        case UDF_SUPER_MAGIC:
            return true;
        case FUSE_SUPER_MAGIC:
            // An empty type, as when no mount line was found, also counts as not local.
            return mount_type != "fuseblk";
        default:
            return false;
    }
}

std::string mount_type_of_device(std::istream& mountinfo, unsigned major, unsigned minor) {
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw"
    std::string line;
    while (std::getline(mountinfo, line)) {
        std::istringstream fields(line);
        std::string mount_id, parent_id, device, field;
        if (!(fields >> mount_id >> parent_id >> device) || !is_device(device, major, minor)) continue;
        // The optional fields end with a lone "-"; the type comes next.
        while (fields >> field)
            if (field == "-") {
                std::string type;
                if (fields >> type) return type;
                // A line that ends at the dash names no type, so the search goes on with the next
                // line.
                break;
            }
    }
    return {};
}

}  // namespace kelvora::kvolinux::util
