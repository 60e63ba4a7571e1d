#pragma once

// The error-information records the library attaches to its exceptions.
//
// Each record appears once per exception and becomes one "[tag] = value" line
// of the diagnostic report. Besides these, the library attaches Boost's own
// boost::errinfo_errno, boost::errinfo_api_function and
// boost::errinfo_nested_exception.

#include <cstdint>
#include <string>

#include <boost/exception/info.hpp>

namespace kelvora {
namespace kvostdlib {
namespace util {

// The file concerned, UTF-8: the path as the caller passed it, or the header
// store's file name.
using tag_filename = boost::error_info<struct tag_filename_, std::string>;

// A version number read from a file that the library does not support.
using tag_fileversion = boost::error_info<struct tag_fileversion_, std::int32_t>;

// A head-file type text; only the error reporter reads it.
using tag_chedtype = boost::error_info<struct tag_chedtype_, std::string>;

// Where in a kvd file a read failed, and why: the header section and the key
// concerned, or the byte offset; the reason is a clause for people
// ("4294967295 is larger than 2147483647"). A failure may carry any of them.
using tag_section = boost::error_info<struct tag_section_, std::string>;
using tag_key = boost::error_info<struct tag_key_, std::string>;
using tag_offset = boost::error_info<struct tag_offset_, std::uint64_t>;
using tag_reason = boost::error_info<struct tag_reason_, std::string>;

// What was being done with the file when it failed: "open", "read" or
// "save". Attached by the whole-file procedures; a failure that carries it is
// reported in one line (FileFailureText.h).
using tag_fileaction = boost::error_info<struct tag_fileaction_, std::string>;

}  // namespace util
}  // namespace kvostdlib
}  // namespace kelvora
