#pragma once

// The frame every exported function runs its body in, so that no exception
// ever leaves the library.
//
//   std::uint64_t GetSomething(std::uint64_t fileHandle) {
//       return RunGuarded(std::uint64_t{0}, [&] {
//           FileHandleStruct& entry = GetFileHandleStruct(fileHandle);
//           ...
//       });
//   }
//
// Every failure is told in one line. A Boost exception (everything the
// library throws with BOOST_THROW_EXCEPTION) becomes its FailureLine (see
// kvostdlib/util/FileFailureText.h): a failed whole-file operation what,
// which file, where in it and why; any other its message, or what its type
// and records tell. Its Boost diagnostic report, with throw location,
// dynamic type and records, goes to the library's log (channel
// "KVOKvdDll"). Any other standard exception becomes its what(); anything
// else "A failure of unknown kind (no standard exception)". The text is
// stored as the last error, the flag is set and the export returns its
// failure value. The flag is never cleared here: it stays set through
// later successful calls until KVOGetLastError.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace kelvora {
namespace kvokvddll {

// Stores the report of the exception being handled as the last error. Call
// only inside a catch block.
void StoreCurrentException() noexcept;

// Runs `body`; returns its result, or `failure` after storing the last
// error.
template <class Result, class Body>
Result RunGuarded(Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        StoreCurrentException();
    }
    return failure;
}

// The same for bodies without result.
template <class Body>
void RunGuarded(Body&& body) noexcept {
    static_assert(std::is_void_v<decltype(body())>, "give a failure value for bodies with a result");
    try {
        body();
    } catch (...) {
        StoreCurrentException();
    }
}

// `text` when it is not null; otherwise throws std::runtime_error "Null text
// argument" with its throw location. Text arguments of every export pass
// through here before they are read.
const char* RequireText(const char* text);

// Where a text stands in a line of the file's header, which decides what it
// may hold to read back unchanged.
enum class HeaderTextPlace {
    // After "key=", to the line's end: the reader drops white space at the
    // end of a line.
    value,
    // A line's start, up to "=": the first "=" ends it, a line "=v" defines
    // nothing, and a line "[...]" names a section.
    key,
    // Between the fixed ends of an info group's title key "-- <name> --":
    // the first "=" would end the key.
    title,
};

// RequireText for a text that ends up in the file's header (a name, value or
// unit). The header is INI text, one key a line, with no escape: a carriage
// return or line feed would end the line and start another, and the next
// open would lose or misread what follows. Such a text throws
// std::runtime_error `stem` followed by " Text contains a line break.", with
// its throw location. The header is also read as UTF-8 only when all of it
// is well-formed UTF-8, else byte by byte as Windows-1252, which would turn
// every other non-ASCII text of the file into different characters; and an
// ill-formed sequence comes back as U+FFFD. A text that is not well-formed
// UTF-8 (a stray or cut-off sequence, an overlong form, an encoded surrogate,
// a value above U+10FFFF) throws `stem` followed by " Text is not valid
// UTF-8." the same way. The header ends at the first "#!", so a text holding
// one would cut the file short; and a text at `place` must not be what that
// place cannot keep (HeaderTextPlace). These throw `stem`, why, and
// " Text: " with the text in quotes.
const char* RequireHeaderText(const char* text, std::string_view stem, HeaderTextPlace place = HeaderTextPlace::value);

// Throws std::runtime_error `stem`, `why` and " Text: " with `text` in
// quotes, with its throw location: the refusal of a header text.
[[noreturn]] void FailHeaderText(std::string_view stem, std::string_view why, std::string_view text);

// Checks a caller's array before `count` entries are read from or written
// to it: a null array with a count other than 0 throws std::runtime_error
// "Null array argument" with its throw location. With a count of 0 nothing
// is touched, so a null array is as good as any.
void RequireArray(const void* array, std::uint64_t count);

// Copies `text` and its terminating zero into the caller's buffer of
// `bufferSize` bytes. A null buffer with a size other than 0 throws
// std::runtime_error "Null buffer argument"; when the size does not exceed
// the text's length (0 included) std::runtime_error `tooSmallMessage`
// followed by the length plus one in decimal is thrown. Both carry their
// throw location, and nothing is written.
void CopyTextToBuffer(const std::string& text, char* buffer, std::uint64_t bufferSize,
                      const std::string& tooSmallMessage);

}  // namespace kvokvddll
}  // namespace kelvora
