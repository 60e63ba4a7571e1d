#pragma once

// Which file systems count as a local drive.
//
// Network file systems (NFS, SMB/CIFS, AFS, Coda, NCP, 9P) and optical media
// (ISO 9660, UDF) are not local: experiment folders there are too slow or
// read-only for the session. A FUSE mount is not local either (sshfs and the
// like), unless it is a block-device FUSE mount ("fuseblk", e.g. NTFS on a
// USB disk). Everything else is local, tmpfs included, so that temporary
// folders work.

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

namespace kelvora::kvolinux::util {

// `type_magic` is statfs's f_type; `mount_type` is the mount's file-system
// type from /proc/self/mountinfo, consulted for FUSE mounts only.
bool file_system_is_not_local(std::uint64_t type_magic, std::string_view mount_type = {});

// The file-system type of the mount whose device is major:minor in a
// /proc/self/mountinfo text; empty when no line has that device.
std::string mount_type_of_device(std::istream& mountinfo, unsigned major, unsigned minor);

}  // namespace kelvora::kvolinux::util
