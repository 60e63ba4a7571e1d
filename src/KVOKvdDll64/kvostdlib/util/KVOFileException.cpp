/*
 * Builds the sentences that file exceptions show to a person. Each GetMessageText picks a
 * message-table number and passes its own exception to FillFileName, which puts the attached file
 * name into the text. MakeFileOpenException prepares the records that such a text and the failure
 * line draw on.
 */
#include "kvostdlib/util/KVOFileException.h"

#include <boost/exception/errinfo_api_function.hpp>
#include <boost/exception/errinfo_errno.hpp>
#include <boost/exception/get_error_info.hpp>

#include "GetText.h"

namespace kelvora {
namespace kvostdlib {
namespace util {

namespace {

constexpr std::uint64_t text_unknown = 40201;
constexpr std::uint64_t text_file_open_error = 40204;
constexpr std::uint64_t file_text_write_protected = 40017;
constexpr std::uint64_t text_version_too_high = 40013;
constexpr std::uint64_t text_content_corrupted = 40206;

// Fills every "%1!s!" of a message-table text with the attached file name.
std::string FillFileName(std::uint64_t text_id, const boost::exception& e) {
    static const std::string marker = "%1!s!";
    const std::string* file_name = boost::get_error_info<tag_filename>(e);
    // Without an attached name the table's text for an unknown one is inserted.
    const std::string insert = file_name ? *file_name : GetText(text_unknown);

    std::string text = GetText(text_id);
    // The search goes on behind the inserted name: a marker at 5 replaced by "a.kvd" continues at
    // 10. Starting again at the same place would never end for a file name that itself contains
    // the marker.
    for (auto pos = text.find(marker); pos != std::string::npos; pos = text.find(marker, pos + insert.size()))
        text.replace(pos, marker.size(), insert);
    return text;
}

}  // namespace

std::string CKVOFileOpenException::GetMessageText() const {
    return FillFileName(text_file_open_error, *this);
}

std::string CKVOFileWriteProtectedException::GetMessageText() const {
    return FillFileName(file_text_write_protected, *this);
}

std::string CKVOFileVersionException::GetMessageText() const {
    std::string lead_in;
    // Version 7 puts "Version: 7" on a line of its own before the sentence; without the record the
    // sentence stands alone.
    if (const std::int32_t* version = boost::get_error_info<tag_fileversion>(*this))
        lead_in = "Version: " + std::to_string(*version) + "\n";
    return lead_in + FillFileName(text_version_too_high, *this);
}

std::string CKVOFileBadContentException::GetMessageText() const {
    return FillFileName(text_content_corrupted, *this);
}

CKVOFileOpenException MakeFileOpenException(const std::string& path, int error_number) {
    CKVOFileOpenException e;
    // FailureReason later turns the errno record into the system's text for that error.
    e << boost::errinfo_api_function("open") << boost::errinfo_errno(error_number) << tag_filename(path);
    return e;
}

}  // namespace util
}  // namespace kvostdlib
}  // namespace kelvora
