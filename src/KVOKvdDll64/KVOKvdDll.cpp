// The whole-file and last-error exports.

#include "KVOKvdDll.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "ExportGuard.h"
#include "FileManager.h"
#include "kvostdlib/util/FileFailureText.h"

namespace {

using namespace kelvora::kvokvddll;

// Name of the data-set section, which holds the layout version.
const std::string kInfoDataSetSection = "DataSet";

}  // namespace

extern "C" {

std::uint64_t OpenKvdFile(const char* path) {
    return RunGuarded(std::uint64_t{0}, [&] {
        const std::uint64_t handle = AddFileHandle(RequireText(path));
        try {
            ReadKvdFile(GetFileHandleStruct(handle));
        } catch (...) {
            // The caller is given 0 and could never close this number.
            RemoveFileHandle(handle);
            throw;
        }
        return handle;
    });
}

std::uint64_t CreateKvdFile(const char* path) {
    return RunGuarded(std::uint64_t{0}, [&] { return AddFileHandle(RequireText(path)); });
}

void SaveKvdFile(std::uint64_t fileHandle) {
    RunGuarded([&] {
        FileHandleStruct& entry = GetFileHandleStruct(fileHandle);
        errno = 0;
        try {
            WriteKvdFile(entry);
        } catch (...) {
            // A failed write, flush, sync or close fails the stream with
            // nothing but "iostream error"; the cause is the errno of the
            // failing system call, still set here, since the clean-up after
            // it (closing and removing the new file) leaves errno alone when
            // it succeeds. Only a clean-up that fails as well would name its
            // own cause instead.
            const int error = errno;
            kelvora::kvostdlib::util::FileFailureContext context{"save", entry.file_name, std::nullopt, std::string()};
            if (error != 0) context.stream_reason = std::generic_category().message(error);
            kelvora::kvostdlib::util::RethrowAsFileFailure(context);
        }
    });
}

void CloseKvdFile(std::uint64_t fileHandle) {
    // Never reports: closing an unknown number is no error, and destroying
    // an entry does not throw.
    try {
        RemoveFileHandle(fileHandle);
    } catch (...) {
    }
}

void ChangeKvdFilename(std::uint64_t fileHandle, const char* path) {
    RunGuarded([&] {
        FileHandleStruct& entry = GetFileHandleStruct(fileHandle);
        entry.file_name = RequireText(path);
    });
}

std::uint64_t GetKvdVersion(std::uint64_t fileHandle) {
    return RunGuarded(std::uint64_t{0}, [&] {
        auto& content = GetFileHandleStruct(fileHandle).config.GetIniContent();
        // Selected, never created: a file without header has no version.
        content.SelectSection(kInfoDataSetSection);
        const std::int32_t version = content.GetActiveSection().GetValueT<std::int32_t>("Version", 1);
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(version));
    });
}

const char* KVOGetLastError() {
    return TakeLastError();
}

bool KVOHasLastError() {
    return HasLastError();
}

}  // extern "C"
