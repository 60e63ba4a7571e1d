#pragma once

// File-level failures: a file that cannot be opened, is write-protected, has
// an unsupported version or corrupted content.
//
// The types carry no data of their own. A raising site default-constructs one,
// attaches the records below and throws it with BOOST_THROW_EXCEPTION:
//
//   CKVOFileOpenException           boost::errinfo_api_function ("open"),
//                                   boost::errinfo_errno, tag_filename
//   CKVOFileWriteProtectedException tag_filename
//   CKVOFileVersionException        tag_fileversion, mostly with tag_filename
//   CKVOFileBadContentException     tag_filename
//
// CKVOFileSaveException and CKVOFileWrongHeadFileLoadedException are known to
// the error reporter but raised nowhere in the library; like their base they
// leave GetMessageText to a subclass.

#include <string>

#include "kvostdlib/util/ErrorInfo.h"
#include "kvostdlib/util/KVOException.h"

namespace kelvora {
namespace kvostdlib {
namespace util {

struct CKVOFileException : virtual CKVOException {
    // A sentence for people, built from the message table and the attached
    // file name ("Unknown" when none is attached).
    virtual std::string GetMessageText() const = 0;
};

struct CKVOFileOpenException : virtual CKVOFileException {
    std::string GetMessageText() const override;
};

struct CKVOFileWriteProtectedException : virtual CKVOFileException {
    std::string GetMessageText() const override;
};

struct CKVOFileVersionException : virtual CKVOFileException {
    // Starts with a "Version: <n>" line when tag_fileversion is attached.
    std::string GetMessageText() const override;
};

struct CKVOFileBadContentException : virtual CKVOFileException {
    std::string GetMessageText() const override;
};

struct CKVOFileSaveException : virtual CKVOFileException {};

struct CKVOFileWrongHeadFileLoadedException : virtual CKVOFileException {};

// A CKVOFileOpenException with the records of a failed open. Read errno right
// after the failing call and pass it in; throw the result at the call site so
// that the report names the caller:
//
//   const int error = errno;
//   BOOST_THROW_EXCEPTION(MakeFileOpenException(path, error));
CKVOFileOpenException MakeFileOpenException(const std::string& path, int error_number);

}  // namespace util
}  // namespace kvostdlib
}  // namespace kelvora
