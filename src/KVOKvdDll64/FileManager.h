#pragma once

// The library's process-wide state behind the exported functions: the table
// of open kvd files by handle and the last-error pair, and the two
// procedures that move a whole kvd file between disk and a table entry.
//
// Handles are the smallest free numbers from 1 up, so numbers come back after
// a close; 0 is never a handle. An entry lives in the table (at a fixed
// address) from the call that made it until it is removed.
//
// One mutex guards the table and the last-error pair, and it is held only
// while they are touched, never while an export works inside an entry:
// different handles may be used from different threads at once. A handle
// must not be removed while another thread works in its entry.
//
// A kvd file is the header text (the INI sections), CR LF, the marker "#!"
// and the sample block. Reading takes everything before the first marker as
// the header; writing produces version-2 data-set, info and channel
// sections and drops sections it does not know (view and processor sets).

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "kvostdlib/util/KVOKVDConfig.h"
#include "kvovexalib/dataset/DataSet.h"

namespace kelvora {
namespace kvokvddll {

// Where each node of a file's meta-info tree is, by item handle, so that the
// meta-info exports check a handle without walking the whole tree: a file of
// a few hundred bytes may hold a tree of a million empty groups. Built by
// those exports when first needed; whatever changes the tree's shape
// updates or drops it.
struct MetaInfoNodeIndex {
    struct Node {
        kvovexalib::dataset::CInfoSetItem* item;
        std::size_t position;  // in its parent's child list, or among the top-level groups
    };
    bool built = false;
    std::unordered_map<std::uint64_t, Node> nodes;
};

// One open or created kvd file.
struct FileHandleStruct {
    // The path exactly as the caller passed it (UTF-8, or any bytes): the
    // file is opened by these bytes.
    std::string file_name;
    // The header sections as read, rebuilt by every save. Its own file name
    // stays empty: the path lives here.
    kvostdlib::util::CKVOKVDConfig config;
    kvovexalib::dataset::CDataSet data_set;
    MetaInfoNodeIndex meta_info_index;
};

// --- handle table

// Registers a new empty entry under the smallest number from 1 up that has
// none, stores `path` in it and returns the number.
std::uint64_t AddFileHandle(const std::string& path);

// The entry of `handle`, inserted empty when there is none.
FileHandleStruct& RegisterFileHandle(std::uint64_t handle);

// The entry of `handle`. Throws std::runtime_error "fileHandle does not
// exist" (with its throw location) when there is none.
FileHandleStruct& GetFileHandleStruct(std::uint64_t handle);

// Removes and destroys the entry; false when there was none. The entry is
// destroyed after the table is unlocked.
bool RemoveFileHandle(std::uint64_t handle);

// --- last error

// Replaces the last-error text by a copy of `text` and sets the flag. Never
// throws: when the copy cannot be made the text becomes empty.
void StoreLastError(const char* text) noexcept;

// The last-error text, valid until the next StoreLastError; clears the flag.
const char* TakeLastError() noexcept;

bool HasLastError() noexcept;

// --- whole files

// Reads the file named by the entry's path into its header store and data
// set. Throws CKVOFileOpenException (path as passed, errno, "open") when the
// file cannot be opened, and (path, "open", why) when it is a FIFO, device or
// socket (SpecialFile.h); CKVOFileBadContentException for a file that is no
// kvd file (no header before the marker, or no data-set section), for a
// header that holds a NUL byte or gives a section or key twice, and
// whatever the section readers throw (version, bad content), before any
// sample is read; and the stream failure of a read that fails. Every
// failure carries the action ("open" or "read") and the path, and a stream
// failure the offset where it stood (FileFailureText.h); the entry then
// holds what was read before the failure.
void ReadKvdFile(FileHandleStruct& entry);

// Writes the entry's data set to its path: clears and rebuilds the header
// store from the data set (channels trimmed to their longest lines first),
// then writes header, marker and samples through util::ReplaceFile: into a
// new file in the target's folder, which replaces the target only once it is
// complete, synced and closed. A path that is a symbolic link is saved at the
// link's target. The file takes the old file's permission bits, or 0666
// minus the umask.
//
// A data set whose file would not open again (more lines without points
// than the file would have bytes) is refused with CKVOFileBadContentException
// before a byte is written; the file that stood there stays.
//
// Throws CKVOFileOpenException (stored path and why) when the path names a
// FIFO, device or socket, which stays as it is; (stored path, errno, "open")
// when an existing target may not be written (one without any write permission bit gives
// EACCES, also to root) or the new file cannot be created (the entry is
// then unchanged), or when it cannot replace the target. Any failure after
// the new file was created removes it and leaves the previous file as it was;
// the header store and the trimmed channels stay rebuilt.
void WriteKvdFile(FileHandleStruct& entry);

}  // namespace kvokvddll
}  // namespace kelvora
