#pragma once

// A URI text together with the positions of its parts; the configuration
// names where a section is stored with it ("xml-file:" followed by a file
// path) and picks the storage by its scheme.
//
// The text is parsed as an RFC 3986 URI-reference (a URI with scheme, or a
// relative reference) with two changes to the character sets, so that
// Windows paths parse as the path of a URI: the blank is unreserved, and the
// backslash is a sub-delimiter in place of the apostrophe. Hence
// "xml-file:C:\Program Files\x.xml" is valid with the scheme "xml-file" and
// the whole rest as its path, while a text with an apostrophe is not valid.
//
// Parsing never throws. A text that does not match as a whole, and the empty
// text, give an invalid URI whose parts are all empty; callers test
// `is_valid` before they use the parts. Part texts exclude their separators
// (":", "//", "@", "?", "#"); the path keeps its leading slash.
//
// Two URIs are equal when both are valid or both invalid and their texts are
// equal byte for byte.

#include <cstddef>
#include <string>

namespace kelvora::kvostd::util {

class uri {
public:
    uri() = default;
    explicit uri(const std::string& text);

    // Copies and moves parse the text again; a move never throws.
    uri(const uri& other);
    uri(uri&& other) noexcept;
    uri& operator=(const uri& other);
    uri& operator=(uri&& other) noexcept;
    ~uri() = default;

    bool is_valid() const { return valid_; }

    std::string scheme() const;
    std::string path() const;

    // User information and "@" (when there is user information), the host,
    // and ":" with the port (when there is a port).
    std::string authority() const;

    // The URI put together again from its parts; "" for an invalid URI. A
    // present but empty authority, query or fragment is dropped with its
    // separator: "s:///p" gives "s:/p", "s:/p?" gives "s:/p".
    std::string to_string() const;

    friend bool operator==(const uri& a, const uri& b) { return a.valid_ == b.valid_ && a.text_ == b.text_; }

    // Positions of the parts, shared with the parser; not for callers.
    // A range [begin, end) of the text; an absent part is empty.
    struct part_range {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool empty() const { return begin == end; }
    };

    // The parts, in the order of the text.
    struct part_ranges {
        part_range scheme;
        part_range user_info;
        part_range host;
        part_range port;
        part_range path;
        part_range query;
        part_range fragment;
    };

private:
    void parse() noexcept;
    void clear() noexcept;
    std::string part_text(const part_range& part) const;

    std::string text_;
    part_ranges parts_;
    bool valid_ = false;
};

}  // namespace kelvora::kvostd::util
