#pragma once

// Failures of the whole-file procedures (open, read, save), reported in one
// line that says what failed with which file, where in it and why:
//
//   Cannot open kvd file "no/such.kvd": No such file or directory
//   Cannot read kvd file "scan.kvd", section [DataSet-0:0], key Points: 4294967295 is larger than 2147483647
//   Cannot read kvd file "dir.kvd", offset 0: Is a directory
//   Cannot save kvd file "full/scan.kvd": No space left on device
//
// The procedures catch whatever their steps throw and rethrow it through
// RethrowAsFileFailure, which names the action and the file on it; the
// export frame then stores FailureLine as the last error and keeps the full
// Boost diagnostic report for the library's log. Failures that did not pass
// through a file procedure (a bad argument, an unknown handle) carry no
// action: their line is their message ("fileHandle does not exist"), or,
// for the library's own exception types, which have none, what their
// records and type tell.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/exception/exception.hpp>

namespace kelvora {
namespace kvostdlib {
namespace util {

struct FileFailureContext {
    std::string action;  // "open", "read" or "save"
    std::string path;    // the file, as the caller named it
    // Where the file's stream stood, for a stream failure; a failure that
    // names a section or key instead carries no offset.
    std::optional<std::uint64_t> offset;
    // Why a stream failure happened when its error code does not tell
    // (libstdc++ reports a failed write or an early end as "iostream error");
    // empty: the failure's own text.
    std::string stream_reason;
};

// Rethrows the exception being handled with the context attached: a Boost
// exception gets the action and, when it names no file or an empty one
// (the header store of an open file has no name), the path; a stream failure
// also the offset. A standard exception that is no Boost exception is thrown
// again as one carrying its text as the reason (a stream failure keeps its
// type and error code). Anything else passes unchanged. Call only inside a
// catch block.
[[noreturn]] void RethrowAsFileFailure(const FileFailureContext& context);

// The one-line text of a failure that carries tag_fileaction, else nothing.
// The reason is FailureReason. Line breaks in the inserted names become
// blanks.
std::optional<std::string> FileFailureText(const boost::exception& failure);

// Why a failure happened, as a clause: tag_reason when attached, else what
// its records or type tell: the C library's text of an attached errno, an
// unsupported version, a stream failure's error code, a standard exception's
// own text, and for the library's own types (whose what() says nothing) what
// the type means, followed by the text of the exception it carries nested
// ("no mapping for the value: invalid map<K, T> key"). Never "Unknown
// exception".
std::string FailureReason(const boost::exception& failure);

// The one line a failure is reported in: FileFailureText when it names a
// file action; else its own message when it has one; else the file, section,
// key and offset it carries and FailureReason. Line breaks become blanks.
std::string FailureLine(const boost::exception& failure);

}  // namespace util
}  // namespace kvostdlib
}  // namespace kelvora
