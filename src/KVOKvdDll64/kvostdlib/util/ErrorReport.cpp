/*
 * Runs a piece of work and turns an exception it throws into text for people. The specific file
 * exceptions are worded from the error records attached to them and go to a replaceable reporter,
 * which writes to standard error by default. Other exceptions are published through the message
 * signal instead. The reporter is shared by all threads behind a mutex, which is held only while
 * it is copied or exchanged.
 */
#include "kvostdlib/util/ErrorReport.h"

#include <cstdint>
#include <cstdio>
#include <ios>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/errinfo_errno.hpp>
#include <boost/exception/get_error_info.hpp>

#include "GetText.h"
#include "kvostdlib/util/KVOFileException.h"

namespace kelvora {
namespace kvostdlib {
namespace util {

namespace {

// Numbers under which a host could supply its own wording of the reporter's
// texts through GetTextUtil; without one the literal is used.
enum ReporterText : std::uint64_t {
    // The numbers count up from here and are what GetTextUtil receives, so a new entry in the
    // middle would shift the meaning of those after it.
    text_unable_to_open = 1,
    text_unknown_version,
    text_corrupted,
    text_wrong_head_file,
    text_file_not_found,
    text_write_protected,
};

std::string TextOr(ReporterText id, const char* literal) {
    try {
        return GetTextUtil(id);
    } catch (const string::CGetTextIdUndefinedException&) {
        // Only the undefined-text exception selects the literal; a different one thrown by the
        // lookup leaves this function.
        return literal;
    }
}

// Fills a printf-style text: each "%s" or "%d" takes the next argument, "%1%"
// and "%2%" take the first and second. Arguments are inserted as they are and
// never read as format, so a file name with '%' in it stays intact.
std::string Fill(const std::string& format, const std::vector<std::string>& args) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            const char kind = format[i + 1];
            // Once the arguments are used up, a further "%s" or "%d" is copied to the output as it
            // stands.
            if ((kind == 's' || kind == 'd') && next < args.size()) {
                out += args[next++];
                ++i;
                continue;
            }
            if ((kind == '1' || kind == '2') && i + 2 < format.size() && format[i + 2] == '%') {
                const std::size_t index = kind - '1';
                // A numbered placeholder without an argument vanishes. With the arguments
                // "Filename: " and "a.hed", the format ", %1%%2%" gives ", Filename: a.hed".
                if (index < args.size()) out += args[index];
                i += 2;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

void WriteToStandardError(const std::string& text) {
    // Written by length, so a zero byte inside the text does not cut it short.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

std::mutex& ReporterMutex() {
    static std::mutex mutex;
    return mutex;
}

ErrorReporter& CurrentReporter() {
    // Created on first use. The returned reference is to shared state, so a caller must hold
    // ReporterMutex for as long as it uses it.
    static ErrorReporter reporter = WriteToStandardError;
    return reporter;
}

void Report(const std::string& text) {
    ErrorReporter reporter;
    {
        // Copies under the lock and calls after releasing it. A reporter may therefore call
        // SetErrorReporter itself, which would otherwise lock the same non-recursive mutex twice.
        // It also means a reporter just replaced can still receive a report already under way on
        // another thread.
        std::lock_guard<std::mutex> lock(ReporterMutex());
        reporter = CurrentReporter();
    }
    reporter(text);
}

void PublishMessage(const std::string& text) {
    GetMessageSignal().emit(3, std::string(), text, 0);
}

std::string OpenText(const CKVOFileOpenException& e) {
    std::string text;
    // get_error_info gives null for a record that was not attached, so the file name and the error
    // code each add their part independently; with neither, the text is empty.
    if (const std::string* file_name = boost::get_error_info<tag_filename>(e))
        text = Fill(TextOr(text_unable_to_open, "Unable to open the file: '%s'"), {*file_name});
    if (const int* error = boost::get_error_info<boost::errinfo_errno>(e))
        text += Fill("\nError code: %d, Error message: %s\n",
                     {std::to_string(*error), std::generic_category().message(*error)});
    return text;
}

std::string VersionText(const CKVOFileVersionException& e) {
    std::string text;
    if (const std::int32_t* version = boost::get_error_info<tag_fileversion>(e)) {
        // The version is stored signed but shown unsigned, so -1 reads as 4294967295.
        text = Fill(TextOr(text_unknown_version,
                           "The hed file has an unknown version. Please contact the Kelvora support to get a correct "
                           "hed file. Version: %s"),
                    {std::to_string(static_cast<std::uint32_t>(*version))});
    }
    if (const std::string* file_name = boost::get_error_info<tag_filename>(e))
        text += Fill(", %1%%2%", {"Filename: ", *file_name});
    return text;
}

// The text filled with the attached file name, or empty without one.
std::string FileNameText(const boost::exception& e, ReporterText id, const char* literal) {
    const std::string* file_name = boost::get_error_info<tag_filename>(e);
    return file_name ? Fill(TextOr(id, literal), {*file_name}) : std::string();
}

std::string WrongHeadFileText(const CKVOFileWrongHeadFileLoadedException& e) {
    const std::string* file_name = boost::get_error_info<tag_filename>(e);
    const std::string* head_type = boost::get_error_info<tag_chedtype>(e);
    // The text names both values, so if either record is absent the result is empty.
    if (!file_name || !head_type) return {};
    return Fill(TextOr(text_wrong_head_file, "Wrong hed file type. Filename: %s, Type: %s"), {*file_name, *head_type});
}

}  // namespace

MessageSignal& GetMessageSignal() {
    static MessageSignal signal;
    return signal;
}

ErrorReporter SetErrorReporter(ErrorReporter reporter) {
    // An empty reporter restores the default, so that Report always has something to call.
    if (!reporter) reporter = WriteToStandardError;
    std::lock_guard<std::mutex> lock(ReporterMutex());
    // Hands back the previous reporter, which lets a caller install its own for a while and then
    // put the old one back.
    return std::exchange(CurrentReporter(), std::move(reporter));
}

// Handlers are tried from top to bottom, so the general CKVOFileException has to stay below the
// specific ones: placed higher, it would catch those derived from it and their own texts would be
// lost. An exception thrown by the reporter or a signal receiver inside a handler is not caught
// here.
void RunWithErrorReport(const std::function<void()>& work) {
    try {
        work();
    } catch (const CKVOFileOpenException& e) {
        Report(OpenText(e));
    } catch (const CKVOFileVersionException& e) {
        Report(VersionText(e));
    } catch (const CKVOFileBadContentException& e) {
        Report(FileNameText(e, text_corrupted,
                            "The hed file is corrupted. Please contact the Kelvora support to get a correct hed file. "
                            "Filename: %s"));
    } catch (const CKVOFileWrongHeadFileLoadedException& e) {
        Report(WrongHeadFileText(e));
    } catch (const CKVOFileSaveException& e) {
        Report(FileNameText(e, text_file_not_found, "The specified file was not found. Filename: %s"));
    } catch (const CKVOFileWriteProtectedException& e) {
        Report(FileNameText(e, text_write_protected, "The specified file is write protected. Filename: %s"));
    } catch (const CKVOFileException& e) {
        PublishMessage("CKVOFileException: " + e.GetMessageText());
    } catch (const std::ios_base::failure& e) {
        PublishMessage(e.what());
    } catch (...) {
        // Also takes exceptions that derive from no standard class. The diagnostic call reads the
        // exception being handled, so it has to be made inside the handler.
        PublishMessage(boost::current_exception_diagnostic_information());
    }
}

}  // namespace util
}  // namespace kvostdlib
}  // namespace kelvora
