#include "kvostdlib/util/FileFailureText.h"

#include <cstring>
#include <exception>
#include <ios>
#include <stdexcept>
#include <system_error>

#include <boost/exception/errinfo_errno.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>

#include "kvostdlib/util/ErrorInfo.h"
#include "kvostdlib/util/KVOFileException.h"

namespace kelvora {
namespace kvostdlib {
namespace util {

namespace {

// What a stream failure says of its cause: the text of its error code,
// unless that is libstdc++'s "iostream error", which says nothing.
std::string StreamFailureReason(const std::ios_base::failure& failure, const std::string& fallback) {
    if (failure.code().category() != std::iostream_category()) return failure.code().message();
    return fallback.empty() ? std::string(failure.what()) : fallback;
}

void AttachContext(const boost::exception& failure, const FileFailureContext& context, bool streamFailure) {
    failure << tag_fileaction(context.action);
    const std::string* file = boost::get_error_info<tag_filename>(failure);
    if (file == nullptr || file->empty()) failure << tag_filename(context.path);
    if (streamFailure && context.offset && boost::get_error_info<tag_offset>(failure) == nullptr)
        failure << tag_offset(*context.offset);
}

std::string FailureReason(const boost::exception& failure) {
    if (const std::string* reason = boost::get_error_info<tag_reason>(failure)) return *reason;
    if (const int* error = boost::get_error_info<boost::errinfo_errno>(failure))
        return std::generic_category().message(*error);
    if (const std::int32_t* version = boost::get_error_info<tag_fileversion>(failure))
        return "version " + std::to_string(*version) + " is not supported";
    if (const auto* stream = dynamic_cast<const std::ios_base::failure*>(&failure))
        return StreamFailureReason(*stream, std::string());
    if (dynamic_cast<const CKVOFileBadContentException*>(&failure) != nullptr) return "the content is corrupted";
    if (const auto* standard = dynamic_cast<const std::exception*>(&failure)) return standard->what();
    return "Unknown exception";
}

std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return text;
}

}  // namespace

void RethrowAsFileFailure(const FileFailureContext& context) {
    try {
        throw;
    } catch (const boost::exception& failure) {
        AttachContext(failure, context, dynamic_cast<const std::ios_base::failure*>(&failure) != nullptr);
        throw;
    } catch (const std::ios_base::failure& failure) {
        auto wrapped = boost::enable_error_info(failure);
        AttachContext(wrapped, context, true);
        wrapped << tag_reason(StreamFailureReason(failure, context.stream_reason));
        BOOST_THROW_EXCEPTION(wrapped);
    } catch (const std::exception& failure) {
        auto wrapped = boost::enable_error_info(std::runtime_error(failure.what()));
        AttachContext(wrapped, context, false);
        wrapped << tag_reason(failure.what());
        BOOST_THROW_EXCEPTION(wrapped);
    }
}

std::optional<std::string> FileFailureText(const boost::exception& failure) {
    const std::string* action = boost::get_error_info<tag_fileaction>(failure);
    if (action == nullptr) return std::nullopt;
    const std::string* file = boost::get_error_info<tag_filename>(failure);
    std::string text = "Cannot " + *action + " kvd file \"" + (file != nullptr ? *file : std::string()) + "\"";
    if (const std::string* section = boost::get_error_info<tag_section>(failure))
        text += ", section [" + *section + "]";
    if (const std::string* key = boost::get_error_info<tag_key>(failure)) text += ", key " + *key;
    if (const std::uint64_t* offset = boost::get_error_info<tag_offset>(failure))
        text += ", offset " + std::to_string(*offset);
    return OneLine(text + ": " + FailureReason(failure));
}

}  // namespace util
}  // namespace kvostdlib
}  // namespace kelvora
