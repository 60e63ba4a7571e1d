#include "ExportGuard.h"

#include <exception>
#include <stdexcept>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>
#include <boost/throw_exception.hpp>

#include "FileManager.h"
#include "kvostdlib/string/Utf8Conversion.h"
#include "kvostdlib/util/FileFailureText.h"
#include "kvostdlib/util/Log.h"

namespace kelvora {
namespace kvokvddll {

namespace {

// What is known of a thrown object that is no standard exception.
constexpr char kFailureOfUnknownKind[] = "A failure of unknown kind (no standard exception)";

}  // namespace

void StoreCurrentException() noexcept {
    // Building a report allocates; should that fail too, the flag is still
    // set, with what can be had without allocating.
    try {
        throw;
    } catch (const boost::exception& e) {
        try {
            // A failure is told in one line; its full report, with throw
            // location and records, is for the log.
            const std::string line = kvostdlib::util::FailureLine(e);
            KVO_LOG_RECORD("KVOKvdDll", kvostdlib::util::log::error, boost::diagnostic_information(e));
            StoreLastError(line.c_str());
        } catch (...) {
            StoreLastError("");
        }
    } catch (const std::exception& e) {
        StoreLastError(e.what());
    } catch (...) {
        StoreLastError(kFailureOfUnknownKind);
    }
}

const char* RequireText(const char* text) {
    if (text == nullptr) BOOST_THROW_EXCEPTION(std::runtime_error("Null text argument"));
    return text;
}

void FailHeaderText(std::string_view stem, std::string_view why, std::string_view text) {
    BOOST_THROW_EXCEPTION(
        std::runtime_error(std::string(stem) + " " + std::string(why) + " Text: \"" + std::string(text) + "\""));
}

const char* RequireHeaderText(const char* text, std::string_view stem, HeaderTextPlace place) {
    RequireText(text);
    const std::string_view view(text);
    if (view.find_first_of("\r\n") != std::string_view::npos) {
        BOOST_THROW_EXCEPTION(std::runtime_error(std::string(stem) + " Text contains a line break."));
    }
    // Exactly the texts that come back unchanged through the reader's
    // decoding are well-formed UTF-8.
    if (kvostdlib::string::ToUtf8(kvostdlib::string::FromUtf8(view)) != view) {
        BOOST_THROW_EXCEPTION(std::runtime_error(std::string(stem) + " Text is not valid UTF-8."));
    }
    if (view.find("#!") != std::string_view::npos)
        FailHeaderText(stem, "Text contains \"#!\", which would end the file's header.", view);
    switch (place) {
        case HeaderTextPlace::value:
            // The blanks the reader trims from a line's end (line ends are
            // refused above).
            if (!view.empty() && std::string_view(" \t\v\f").find(view.back()) != std::string_view::npos)
                FailHeaderText(stem, "Text ends in white space, which the file's header drops.", view);
            break;
        case HeaderTextPlace::key:
            if (view.empty()) FailHeaderText(stem, "Text is empty, and the file's header has no empty names.", view);
            if (view.front() == '[')
                FailHeaderText(stem, "Text begins with \"[\", which the file's header may read as a section.", view);
            [[fallthrough]];
        case HeaderTextPlace::title:
            if (view.find('=') != std::string_view::npos)
                FailHeaderText(stem, "Text contains \"=\", which would end the name in the file's header.", view);
            break;
    }
    return text;
}

void RequireArray(const void* array, std::uint64_t count) {
    if (array == nullptr && count != 0) BOOST_THROW_EXCEPTION(std::runtime_error("Null array argument"));
}

void CopyTextToBuffer(const std::string& text, char* buffer, std::uint64_t bufferSize,
                      const std::string& tooSmallMessage) {
    if (buffer == nullptr && bufferSize != 0) BOOST_THROW_EXCEPTION(std::runtime_error("Null buffer argument"));
    const std::uint64_t needed = static_cast<std::uint64_t>(text.size()) + 1;
    if (bufferSize < needed) {
        BOOST_THROW_EXCEPTION(std::runtime_error(tooSmallMessage + std::to_string(needed)));
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = '\0';
}

}  // namespace kvokvddll
}  // namespace kelvora
