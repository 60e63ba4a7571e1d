#pragma once

// Conversions between the program's in-process wide texts and UTF-8, the
// encoding of every file, log line and library call that leaves the process.
//
// `wchar_t` holds one Unicode code point here (32 bits), so a wide text is a
// sequence of code points. A value that is no Unicode scalar value (a
// surrogate half, or above U+10FFFF) cannot be written as UTF-8 and fails
// with std::range_error "bad conversion", as the runtime's converter does.
//
// The way back accepts only well-formed UTF-8: a stray or missing
// continuation byte, an overlong form, an encoded surrogate half or a value
// above U+10FFFF fails with the same error. Code points above U+FFFF become
// one wide character each (the Windows build, with 16-bit wide characters,
// refuses them; nothing persisted depends on the difference).

#include <filesystem>
#include <string>

namespace kelvora::kvostd::util {

std::string wide_to_utf8(const std::wstring& text);

std::wstring utf8_to_wide(const std::string& text);

// A wide text as it comes through Windows-1252, the 8-bit code page that
// system texts of devices pass through: every character the code page lacks
// becomes "?". The result is UTF-8 like every other text of the program.
std::string wide_to_windows_1252(const std::wstring& text);

// A path as the UTF-8 text stored in files and handed to libraries, and
// back; whatever the process locale, and the same on every platform.
// Text that is not well-formed UTF-8 makes no path: std::range_error
// "bad conversion".
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path utf8_to_path(const std::string& text);

}  // namespace kelvora::kvostd::util
