#include "FileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <istream>
#include <locale>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <utility>

#include <boost/throw_exception.hpp>

#include "kvostdlib/util/FileFailureText.h"
#include "kvostdlib/util/KVOFileException.h"
#include "kvostdlib/util/ReplaceFile.h"
#include "kvostdlib/util/SpecialFile.h"
#include "kvovexalib/dataset/DataSetToKVOConfig.h"

namespace kelvora {
namespace kvokvddll {

namespace {

// The table and the last-error pair. A function-local static, so that it
// exists before any export runs and is destroyed, with every entry still in
// it, when the library is unloaded.
struct LibraryState {
    std::mutex mutex;
    std::map<std::uint64_t, FileHandleStruct> files;
    std::string last_error_text;
    bool last_error_flag = false;
};

LibraryState& State() {
    static LibraryState state;
    return state;
}

using Lock = std::lock_guard<std::mutex>;

// Callers hold the state's mutex.
FileHandleStruct& RegisterFileHandleLocked(LibraryState& state, std::uint64_t handle) {
    // Constructed in place: a data set can be neither copied nor moved.
    return state.files.try_emplace(handle).first->second;
}

namespace util = kvostdlib::util;
using kvovexalib::dataset::CDataSetToKVOConfig;

// Name of the data-set section; every other section name derives from it.
const std::string kDataSetSection = "DataSet";

// Sample width the data-set converter gives channels it makes itself; a
// file's channels take theirs from their sections.
constexpr std::uint64_t kDefaultSampleWidth = 32;

// Both streams work through a buffer of this size.
constexpr std::size_t kStreamBufferSize = 4096;

// A stream buffer over a file descriptor, which it owns and closes.
using FileBuffer = __gnu_cxx::stdio_filebuf<char>;

// The section readers and writers rely on streams that throw on every
// failure and format nothing by the process locale.
void PrepareStream(std::ios& stream) {
    stream.exceptions(std::ios::failbit | std::ios::badbit);
    stream.imbue(std::locale::classic());
}

// Closes the buffer's file; a failing close fails the stream, which throws.
void CloseStream(FileBuffer& buffer, std::ios& stream) {
    if (buffer.close() == nullptr) stream.setstate(std::ios::failbit);
}

}  // namespace

std::uint64_t AddFileHandle(const std::string& path) {
    LibraryState& state = State();
    const Lock lock(state.mutex);
    // The keys are ordered: the first gap in 1, 2, 3, ... is the new number.
    std::uint64_t handle = 1;
    for (auto it = state.files.lower_bound(handle); it != state.files.end() && it->first == handle; ++it) ++handle;
    FileHandleStruct& entry = RegisterFileHandleLocked(state, handle);
    try {
        entry.file_name = path;
    } catch (...) {
        state.files.erase(handle);
        throw;
    }
    return handle;
}

FileHandleStruct& RegisterFileHandle(std::uint64_t handle) {
    LibraryState& state = State();
    const Lock lock(state.mutex);
    return RegisterFileHandleLocked(state, handle);
}

FileHandleStruct& GetFileHandleStruct(std::uint64_t handle) {
    LibraryState& state = State();
    const Lock lock(state.mutex);
    const auto found = state.files.find(handle);
    if (found == state.files.end()) BOOST_THROW_EXCEPTION(std::runtime_error("fileHandle does not exist"));
    return found->second;
}

bool RemoveFileHandle(std::uint64_t handle) {
    LibraryState& state = State();
    // Destroying a data set emits its change notifications; that must not
    // happen under the table's lock.
    decltype(state.files)::node_type removed;
    {
        const Lock lock(state.mutex);
        removed = state.files.extract(handle);
    }
    return !removed.empty();
}

void StoreLastError(const char* text) noexcept {
    LibraryState& state = State();
    const Lock lock(state.mutex);
    try {
        state.last_error_text.assign(text);
    } catch (...) {
        state.last_error_text.clear();
    }
    state.last_error_flag = true;
}

const char* TakeLastError() noexcept {
    LibraryState& state = State();
    const Lock lock(state.mutex);
    state.last_error_flag = false;
    return state.last_error_text.c_str();
}

bool HasLastError() noexcept {
    LibraryState& state = State();
    const Lock lock(state.mutex);
    return state.last_error_flag;
}

namespace {

// Reads header and samples from the opened file into the entry.
void ReadKvdStream(FileHandleStruct& entry, std::istream& stream) {
    const std::atomic<bool> no_cancel{false};
    // Anything else would open as an empty file, and a caller could not tell
    // it from a measurement without channels.
    if (!entry.config.ReadHeader(stream, no_cancel)) {
        BOOST_THROW_EXCEPTION(util::CKVOFileBadContentException()
                              << util::tag_reason("not a kvd file: no header before a \"#!\" marker"));
    }
    const util::CIniFileContent& content = entry.config.GetIniContent();
    if (content.FindSection(kDataSetSection) == nullptr) {
        BOOST_THROW_EXCEPTION(util::CKVOFileBadContentException() << util::tag_reason(
                                  "not a kvd file: its header has no [" + kDataSetSection + "] section"));
    }
    // Only one of the two would be read, and which one would be a guess: no
    // writer gives a section or a key twice.
    if (const auto& repeated = content.GetFirstRepetition()) {
        util::CKVOFileBadContentException e;
        e << util::tag_section(repeated->section);
        if (!repeated->key.empty()) e << util::tag_key(repeated->key);
        e << util::tag_reason(repeated->key.empty() ? "the section is given twice" : "the key is given twice");
        BOOST_THROW_EXCEPTION(e);
    }
    // The counts of the header are measured against the file.
    const std::streamoff block_start = stream.tellg();
    stream.seekg(0, std::ios::end);
    const std::streamoff file_size = stream.tellg();
    stream.seekg(block_start);
    CDataSetToKVOConfig converter(entry.data_set, kDefaultSampleWidth, static_cast<std::uint64_t>(file_size),
                                  static_cast<std::uint64_t>(file_size - block_start));
    converter.LoadHeader(entry.config, kDataSetSection, no_cancel);
    converter.LoadData(stream, no_cancel);
}

}  // namespace

void ReadKvdFile(FileHandleStruct& entry) {
    const std::string& path = entry.file_name;
    // Opened by its bytes. Non-blocking, so that a FIFO named by mistake
    // cannot hang the caller; regular files ignore the flag.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    const int open_error = errno;
    // Only a regular file is read; a folder fails at the first read, as the
    // system says. A socket fails to open, which says less than its type.
    struct stat status;
    const bool examined = fd >= 0 ? ::fstat(fd, &status) == 0 : ::stat(path.c_str(), &status) == 0;
    if (const auto kind = examined ? util::SpecialFileKind(status.st_mode) : std::nullopt) {
        if (fd >= 0) ::close(fd);
        BOOST_THROW_EXCEPTION(util::CKVOFileOpenException()
                              << util::tag_filename(path) << util::tag_fileaction("open")
                              << util::tag_reason("it is " + *kind + ", not a regular file"));
    }
    if (fd < 0) BOOST_THROW_EXCEPTION(util::MakeFileOpenException(path, open_error) << util::tag_fileaction("open"));
    FileBuffer buffer(fd, std::ios::in | std::ios::binary, kStreamBufferSize);
    if (!buffer.is_open()) {
        const int error = errno;
        ::close(fd);
        BOOST_THROW_EXCEPTION(util::MakeFileOpenException(path, error) << util::tag_fileaction("open"));
    }
    std::istream stream(&buffer);
    PrepareStream(stream);
    try {
        ReadKvdStream(entry, stream);
        CloseStream(buffer, stream);
    } catch (...) {
        util::FileFailureContext context{"read", path, std::nullopt, std::string()};
        const std::streampos at = buffer.pubseekoff(0, std::ios::cur, std::ios::in);
        if (at != std::streampos(-1)) context.offset = static_cast<std::uint64_t>(std::streamoff(at));
        // A read that comes up short reports no error of its own.
        if (stream.eof()) context.stream_reason = "the file ends before the bytes its header calls for";
        util::RethrowAsFileFailure(context);
    }
}

void WriteKvdFile(FileHandleStruct& entry) {
    util::RequireNoSpecialFileAt(entry.file_name);
    util::ReplaceFile(entry.file_name, [&entry](std::ostream& stream) {
        PrepareStream(stream);
        entry.config.Clear();
        entry.data_set.TrimChannels();
        CDataSetToKVOConfig converter(entry.data_set, kDefaultSampleWidth);
        converter.Save(entry.config, kDataSetSection);

        const std::string header = entry.config.GetIniContent().Render();
        constexpr char kMarkerLine[] = "\r\n#!";
        converter.RequireReadableLines(entry.config, kDataSetSection, header.size() + sizeof kMarkerLine - 1);
        stream.write(header.data(), static_cast<std::streamsize>(header.size()));
        stream.write(kMarkerLine, sizeof kMarkerLine - 1);
        converter.SaveData(stream);
    });
}

}  // namespace kvokvddll
}  // namespace kelvora
