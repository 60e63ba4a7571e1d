/*
 * Puts a failure into one line of text in two stages. While an exception is being handled,
 * RethrowAsFileFailure attaches the action, path and offset and throws it on; later FailureLine or
 * FileFailureText reads these records back and builds the sentence. FailureReason supplies the
 * clause after the place and is entered again through NestedText when one exception carries
 * another. The records on the exception are all that passes between the two stages.
 */
#include "kvostdlib/util/FileFailureText.h"

#include <cstring>
#include <exception>
#include <ios>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <boost/exception/errinfo_errno.hpp>
#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/throw_exception.hpp>

#include "kvostdlib/string/GetTextIdUndefinedException.h"
#include "kvostdlib/util/ErrorInfo.h"
#include "kvostdlib/util/KVOFileException.h"
#include "kvostdlib/util/NoMappingException.h"

namespace kelvora {
namespace kvostdlib {
namespace util {

namespace {

// What a stream failure says of its cause: the text of its error code,
// unless that is libstdc++'s "iostream error", which says nothing.
std::string StreamFailureReason(const std::ios_base::failure& failure, const std::string& fallback) {
    // A code of another category names a cause, as "Is a directory" does. For the stream category
    // the caller's fallback wins, and what() is used only when that is empty.
    if (failure.code().category() != std::iostream_category()) return failure.code().message();
    return fallback.empty() ? std::string(failure.what()) : fallback;
}

// Boost lets records be added through a const reference, so they land on the very object in flight
// and a plain rethrow carries them on. A second call overwrites the action, while a file name that
// is not empty and an existing offset are kept.
void AttachContext(const boost::exception& failure, const FileFailureContext& context, bool streamFailure) {
    failure << tag_fileaction(context.action);
    const std::string* file = boost::get_error_info<tag_filename>(failure);
    if (file == nullptr || file->empty()) failure << tag_filename(context.path);
    if (streamFailure && context.offset && boost::get_error_info<tag_offset>(failure) == nullptr)
        failure << tag_offset(*context.offset);
}

// The message of a standard exception, unless it is the empty default of
// the library's own types.
std::optional<std::string> OwnMessage(const boost::exception& failure) {
    // boost::exception does not derive from std::exception, so this casts sideways within the
    // complete object; it gives null when the thrown type has no standard base.
    const auto* standard = dynamic_cast<const std::exception*>(&failure);
    if (standard == nullptr) return std::nullopt;
    const std::string what = standard->what();
    if (what.empty() || what == "Unknown exception" || what == "std::exception") return std::nullopt;
    return what;
}

// What a failure of one of the library's own types means.
std::string MeaningOfType(const boost::exception& failure) {
    // The base CKVOFileException has to be tested after the types derived from it, or it would
    // match them first and hide their more exact meaning.
    if (dynamic_cast<const CNoMappingException*>(&failure) != nullptr) return "no mapping for the value";
    if (dynamic_cast<const string::CGetTextIdUndefinedException*>(&failure) != nullptr)
        return "no text for the message id";
    if (dynamic_cast<const CKVOFileBadContentException*>(&failure) != nullptr) return "the content is corrupted";
    if (dynamic_cast<const CKVOFileWriteProtectedException*>(&failure) != nullptr) return "the file is write-protected";
    if (dynamic_cast<const CKVOFileOpenException*>(&failure) != nullptr) return "the file cannot be opened";
    if (dynamic_cast<const CKVOFileException*>(&failure) != nullptr) return "the file cannot be used";
    return "the library failed";
}

// The text of the exception a failure carries nested, if any.
std::optional<std::string> NestedText(const boost::exception& failure) {
    const boost::exception_ptr* nested = boost::get_error_info<boost::errinfo_nested_exception>(failure);
    // An empty exception_ptr must not be rethrown, so it counts as nothing nested.
    if (nested == nullptr || !*nested) return std::nullopt;
    try {
        // Throwing the nested exception again lets the handlers sort it by type. The Boost handler
        // stands first so that an inner failure's records are used too, which also follows deeper
        // nesting through FailureReason. A type matching neither handler adds no text.
        boost::rethrow_exception(*nested);
    } catch (const boost::exception& inner) {
        return FailureReason(inner);
    } catch (const std::exception& inner) {
        return std::string(inner.what());
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace

std::string FailureReason(const boost::exception& failure) {
    // An attached reason must come first: for a wrapped stream failure it may hold the context's
    // stream_reason, which the stream branch below, with its empty fallback, could not supply.
    if (const std::string* reason = boost::get_error_info<tag_reason>(failure)) return *reason;
    // Error number 2, for example, reads "No such file or directory".
    if (const int* error = boost::get_error_info<boost::errinfo_errno>(failure))
        return std::generic_category().message(*error);
    if (const std::int32_t* version = boost::get_error_info<tag_fileversion>(failure))
        return "version " + std::to_string(*version) + " is not supported";
    if (const auto* stream = dynamic_cast<const std::ios_base::failure*>(&failure))
        return StreamFailureReason(*stream, std::string());
    if (const auto own = OwnMessage(failure)) return *own;
    std::string reason = MeaningOfType(failure);
    // Reached only when the failure has no message of its own, so the general meaning of the type
    // is made exact by the nested text.
    if (const auto nested = NestedText(failure)) reason += ": " + *nested;
    return reason;
}

namespace {

// Replaces character by character, so CR LF becomes two blanks and the length stays the same.
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return text;
}

// ", section [S], key K, offset N" of what the failure carries.
std::string PlaceInFile(const boost::exception& failure) {
    // Each part starts with ", " so that it can follow a file name directly; FailureLine cuts the
    // first one off when no name precedes it.
    std::string text;
    if (const std::string* section = boost::get_error_info<tag_section>(failure))
        text += ", section [" + *section + "]";
    if (const std::string* key = boost::get_error_info<tag_key>(failure)) text += ", key " + *key;
    if (const std::uint64_t* offset = boost::get_error_info<tag_offset>(failure))
        text += ", offset " + std::to_string(*offset);
    return text;
}

}  // namespace

void RethrowAsFileFailure(const FileFailureContext& context) {
    try {
        // Throwing again inside this try sorts the current exception by type. With no exception
        // being handled, this statement would end the process through std::terminate.
        throw;
    } catch (const boost::exception& failure) {
        AttachContext(failure, context, dynamic_cast<const std::ios_base::failure*>(&failure) != nullptr);
        // Passes on the same object with its type and records. This handler has to stand before
        // the standard ones, since a Boost exception usually matches those too and would be
        // wrapped a second time.
        throw;
    } catch (const std::ios_base::failure& failure) {
        // The copy derives from both ios_base::failure and boost::exception, so it can take
        // records and handlers for either type still match.
        auto wrapped = boost::enable_error_info(failure);
        AttachContext(wrapped, context, true);
        // The reason is settled here because the context is not available when the line is built
        // later.
        wrapped << tag_reason(StreamFailureReason(failure, context.stream_reason));
        BOOST_THROW_EXCEPTION(wrapped);
    } catch (const std::exception& failure) {
        // Only the text is carried over: copying through the std::exception reference would slice
        // off the derived part, so the new exception is a runtime_error whatever the old type was.
        auto wrapped = boost::enable_error_info(std::runtime_error(failure.what()));
        AttachContext(wrapped, context, false);
        wrapped << tag_reason(failure.what());
        BOOST_THROW_EXCEPTION(wrapped);
    }
}

std::optional<std::string> FileFailureText(const boost::exception& failure) {
    const std::string* action = boost::get_error_info<tag_fileaction>(failure);
    // Without an action the failure did not pass through RethrowAsFileFailure; the empty result
    // makes FailureLine choose another form.
    if (action == nullptr) return std::nullopt;
    const std::string* file = boost::get_error_info<tag_filename>(failure);
    const std::string text = "Cannot " + *action + " kvd file \"" + (file != nullptr ? *file : std::string()) + "\"";
    return OneLine(text + PlaceInFile(failure) + ": " + FailureReason(failure));
}

std::string FailureLine(const boost::exception& failure) {
    if (auto text = FileFailureText(failure)) return std::move(*text);
    if (const auto own = OwnMessage(failure)) return OneLine(*own);
    const std::string* file = boost::get_error_info<tag_filename>(failure);
    std::string where = file != nullptr && !file->empty() ? "kvd file \"" + *file + "\"" : std::string();
    where += PlaceInFile(failure);
    // With only a key attached, ", key Points" becomes "key Points".
    if (!where.empty() && where.front() == ',') where.erase(0, 2);
    return OneLine(where.empty() ? FailureReason(failure) : where + ": " + FailureReason(failure));
}

}  // namespace util
}  // namespace kvostdlib
}  // namespace kelvora
