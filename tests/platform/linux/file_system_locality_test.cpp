/*
 * Tests how a path is judged local or not, in parts and as a whole. file_system_is_not_local
 * decides by the file system's type number and, for FUSE alone, by the mount type, which
 * mount_type_of_device looks up in text laid out like /proc/self/mountinfo. The last two tests put
 * real paths through filesystem::is_not_local_drive.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

#include "kvostd/util/filesystem.h"
#include "platform/linux/util/file_system_locality.h"
#include "support/temp_dir.h"

namespace {

using kelvora::kvolinux::util::file_system_is_not_local;
using kelvora::kvolinux::util::mount_type_of_device;

// The mount type is empty where it is unknown or has no bearing on the answer.
struct magic_case {
    std::uint64_t magic;
    const char* mount_type;
    bool not_local;
};

TEST(FileSystemLocalityTest, ClassifiesByTypeMagic) {
    // Optical file systems count as not local, just like network ones. The FUSE number decides
    // nothing alone: "fuseblk" makes it local, while "fuse.sshfs" or an unknown mount does not.
    const magic_case cases[] = {
        {0x6969, "", true},                  // NFS
        {0x517B, "", true},                  // SMB
        {0xFF534D42, "", true},              // CIFS
        {0xFE534D42, "", true},              // SMB2
        {0x5346414F, "", true},              // AFS
        {0x73757245, "", true},              // Coda
        {0x564C, "", true},                  // NCP
        {0x01021997, "", true},              // 9P
        {0x9660, "", true},                  // ISO 9660
        {0x15013346, "", true},              // UDF
        {0x65735546, "fuse.sshfs", true},    // FUSE network mount
        {0x65735546, "", true},              // FUSE, mount unknown
        {0x65735546, "fuseblk", false},      // FUSE on a block device
        {0xEF53, "", false},                 // ext2/3/4
        {0x58465342, "", false},             // xfs
        {0x9123683E, "", false},             // btrfs
        {0x01021994, "", false},             // tmpfs
        {0x4D44, "", false},                 // vfat
        {0x2011BAB0, "", false},             // exfat
        {0x794C7630, "", false},             // overlay
        {0xEF53, "fuse.sshfs", false},       // the mount type only matters for FUSE
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_system_is_not_local(c.magic, c.mount_type), c.not_local)
            << std::hex << c.magic << " " << c.mount_type;
}

TEST(FileSystemLocalityTest, FindsTheMountTypeOfADevice) {
    // The third field is the device, and the type follows the lone dash. The number of fields
    // before the dash varies, with two for 0:45, one for 8:1 and none for 8:17, so the type has no
    // fixed column.
    std::istringstream mountinfo(
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 0:45 / /mnt/remote rw,nosuid shared:20 master:3 - fuse.sshfs user@host:/ rw\n"
        "41 22 8:17 / /media/usb\\040stick rw - fuseblk /dev/sdb1 rw\n"
        "garbage\n"
        "42 22 0:46 / /mnt/odd rw - \n");
    EXPECT_EQ(mount_type_of_device(mountinfo, 0, 45), "fuse.sshfs");
    // A search may have read to the end and left the stream failed, and seekg does nothing on a
    // failed stream.
    mountinfo.clear();
    mountinfo.seekg(0);
    EXPECT_EQ(mount_type_of_device(mountinfo, 8, 17), "fuseblk");
    mountinfo.clear();
    mountinfo.seekg(0);
    EXPECT_EQ(mount_type_of_device(mountinfo, 8, 1), "ext4");
    // 0:46 has a row without a type and 4:5 has no row. 0:4 is only the beginning of 0:45 and must
    // not match it.
    for (const auto& [major, minor] : {std::pair{0u, 46u}, std::pair{4u, 5u}, std::pair{0u, 4u}}) {
        mountinfo.clear();
        mountinfo.seekg(0);
        EXPECT_EQ(mount_type_of_device(mountinfo, major, minor), "") << major << ":" << minor;
    }
}

TEST(FileSystemLocalityTest, TemporaryFoldersAreLocalAlsoBeforeTheyExist) {
    ozu_test::temp_dir tmp;
    using kelvora::kvostd::util::filesystem;
    EXPECT_FALSE(filesystem::is_not_local_drive(tmp.path()));
    // A path that does not exist yet still gets an answer, even with ".." after a missing folder.
    // This relies on the temporary folder itself being on a local disk.
    EXPECT_FALSE(filesystem::is_not_local_drive(tmp / "not" / "yet" / "there"));
    EXPECT_FALSE(filesystem::is_not_local_drive(tmp / "not" / ".." / "x"));
}

TEST(FileSystemLocalityTest, APathThatCannotBeExaminedIsNotLocal) {
    ozu_test::temp_dir tmp;
    // A link to itself can never be resolved.
    std::filesystem::create_symlink(tmp / "loop", tmp / "loop");
    using kelvora::kvostd::util::filesystem;
    EXPECT_TRUE(filesystem::is_not_local_drive(tmp / "loop"));                  // ELOOP
    // 300 characters exceed the 255 bytes that Linux file systems usually allow for a name. Unlike
    // a missing folder, such an error gives the cautious answer.
    EXPECT_TRUE(filesystem::is_not_local_drive(tmp / std::string(300, 'n')));  // ENAMETOOLONG
}

}  // namespace
