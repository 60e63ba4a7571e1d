#include "kvostd/util/uri.h"

#include <string_view>
#include <type_traits>
#include <utility>

namespace kelvora::kvostd::util {

namespace {

// The grammar runs as a backtracking recogniser: every rule gets the rest of
// the grammar as a continuation and succeeds only when that rest succeeds
// from where the rule ended. A rule with several ways to match (host: IP
// literal, IPv4 address or registered name; the forms of a dec-octet; the
// counted pieces of an IPv6 address) tries the next way when the rest fails,
// so "1.2.3.4.5" and "256.1.1.1" fall back to a registered name instead of
// failing after a committed IPv4 prefix.
//
// Runs of one character class are matched greedily without backtracking:
// in every place of this grammar the character that may follow such a run
// is outside its class, so a shorter run can never let the rest match.

// Non-owning reference to a continuation: called with the position where the
// current rule ended, true when the rest of the grammar matched up to the end
// of the text. It refers to a callable that outlives the call it is passed to,
// and it never allocates, so parsing cannot throw.
class rest_ref {
public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, rest_ref>) rest_ref(const F& f)
    noexcept  // NOLINT: built implicitly from lambdas at every call
        : object_(&f),
          call_([](const void* object, std::size_t pos) { return (*static_cast<const F*>(object))(pos); }) {}

    bool operator()(std::size_t pos) const { return call_(object_, pos); }

private:
    const void* object_;
    bool (*call_)(const void*, std::size_t);
};

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The blank is added so that folder names like "Program Files" need no
// percent-encoding.
bool is_unreserved(char c) {
    return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == ' ';
}

// The backslash replaces the apostrophe, so that Windows path separators are
// allowed wherever RFC 3986 allows sub-delimiters.
bool is_sub_delim(char c) {
    switch (c) {
        case '!':
        case '$':
        case '&':
        case '\\':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
            return true;
        default:
            return false;
    }
}

bool is_scheme_char(char c) {
    return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}

class uri_grammar {
public:
    using part_range = uri::part_range;

    explicit uri_grammar(std::string_view text) : text_(text) {}

    // True when the whole text is a URI-reference; the parts are then filled.
    bool match_whole(uri::part_ranges& parts) {
        parts_ = {};
        const bool matched = uri_reference(0, [this](std::size_t end) { return end == text_.size(); });
        parts = parts_;
        return matched;
    }

private:
    // ---------------------------------------------------------------- helpers

    bool at(std::size_t pos, char c) const { return pos < text_.size() && text_[pos] == c; }

    template <class Predicate>
    bool at_class(std::size_t pos, Predicate predicate) const {
        return pos < text_.size() && predicate(text_[pos]);
    }

    // Records [begin, end) as a part for the rest of the grammar; takes the
    // record back when the rest fails, so that a way abandoned by
    // backtracking leaves no part behind.
    bool capture(part_range& part, std::size_t begin, std::size_t end, rest_ref rest) {
        const part_range before = part;
        part = {begin, end};
        if (rest(end)) return true;
        part = before;
        return false;
    }

    // End of the longest run of pct-encoded characters and characters
    // accepted by `single` from pos on.
    template <class Predicate>
    std::size_t scan(std::size_t pos, Predicate single) const {
        while (pos < text_.size()) {
            if (single(text_[pos])) {
                ++pos;
            } else if (pct_encoded_at(pos)) {
                pos += 3;
            } else {
                break;
            }
        }
        return pos;
    }

    bool pct_encoded_at(std::size_t pos) const {
        return at(pos, '%') && at_class(pos + 1, is_hex_digit) && at_class(pos + 2, is_hex_digit);
    }

    static bool is_pchar_single(char c) { return is_unreserved(c) || is_sub_delim(c) || c == ':' || c == '@'; }

    // ------------------------------------------------------------ top level

    // URI-reference = URI / relative-ref
    bool uri_reference(std::size_t pos, rest_ref rest) { return absolute_uri(pos, rest) || relative_ref(pos, rest); }

    // URI = scheme ":" hier-part [ "?" query ] [ "#" fragment ]
    bool absolute_uri(std::size_t pos, rest_ref rest) {
        if (!at_class(pos, is_alpha)) return false;
        std::size_t end = pos + 1;
        while (at_class(end, is_scheme_char)) ++end;
        if (!at(end, ':')) return false;
        return capture(parts_.scheme, pos, end, [&](std::size_t scheme_end) {
            return hier_part(scheme_end + 1, [&](std::size_t q) { return query_and_fragment(q, rest); });
        });
    }

    // relative-ref = relative-part [ "?" query ] [ "#" fragment ]
    bool relative_ref(std::size_t pos, rest_ref rest) {
        return relative_part(pos, [&](std::size_t q) { return query_and_fragment(q, rest); });
    }

    // [ "?" query ] [ "#" fragment ]; both are runs of pchar, "/" and "?".
    bool query_and_fragment(std::size_t pos, rest_ref rest) {
        const auto fragment = [&](std::size_t p) {
            if (at(p, '#') && capture(parts_.fragment, p + 1, scan(p + 1, is_query_single), rest)) return true;
            return rest(p);
        };
        if (at(pos, '?') && capture(parts_.query, pos + 1, scan(pos + 1, is_query_single), fragment)) return true;
        return fragment(pos);
    }

    static bool is_query_single(char c) { return is_pchar_single(c) || c == '/' || c == '?'; }

    // hier-part = "//" authority path-abempty / path-absolute / path-rootless / path-empty
    bool hier_part(std::size_t pos, rest_ref rest) {
        if (at(pos, '/') && at(pos + 1, '/') &&
            authority(pos + 2, [&](std::size_t q) { return path_abempty(q, rest); }))
            return true;
        return path_absolute(pos, rest) || path_rootless(pos, rest) || path_empty(pos, rest);
    }

    // relative-part = "//" authority path-abempty / path-absolute / path-noscheme / path-empty
    bool relative_part(std::size_t pos, rest_ref rest) {
        if (at(pos, '/') && at(pos + 1, '/') &&
            authority(pos + 2, [&](std::size_t q) { return path_abempty(q, rest); }))
            return true;
        return path_absolute(pos, rest) || path_noscheme(pos, rest) || path_empty(pos, rest);
    }

    // ------------------------------------------------------------ authority

    // authority = [ userinfo "@" ] host [ ":" port ]
    bool authority(std::size_t pos, rest_ref rest) {
        const auto host_and_port = [&](std::size_t host_begin) {
            return host(host_begin, [&](std::size_t q) { return port(q, rest); });
        };
        // userinfo = *( unreserved / pct-encoded / sub-delims / ":" )
        const std::size_t user_info_end =
            scan(pos, [](char c) { return is_unreserved(c) || is_sub_delim(c) || c == ':'; });
        if (at(user_info_end, '@') &&
            capture(parts_.user_info, pos, user_info_end, [&](std::size_t end) { return host_and_port(end + 1); }))
            return true;
        return host_and_port(pos);
    }

    // [ ":" port ], port = *DIGIT
    bool port(std::size_t pos, rest_ref rest) {
        if (at(pos, ':')) {
            std::size_t end = pos + 1;
            while (at_class(end, is_digit)) ++end;
            if (capture(parts_.port, pos + 1, end, rest)) return true;
        }
        return rest(pos);
    }

    // host = IP-literal / IPv4address / reg-name
    bool host(std::size_t pos, rest_ref rest) {
        const auto take = [&](std::size_t end) { return capture(parts_.host, pos, end, rest); };
        return ip_literal(pos, take) || ipv4_address(pos, take) || reg_name(pos, take);
    }

    // reg-name = *( unreserved / pct-encoded / sub-delims )
    bool reg_name(std::size_t pos, rest_ref rest) {
        return rest(scan(pos, [](char c) { return is_unreserved(c) || is_sub_delim(c); }));
    }

    // IP-literal = "[" ( IPv6address / IPvFuture ) "]"
    bool ip_literal(std::size_t pos, rest_ref rest) {
        if (!at(pos, '[')) return false;
        const auto close = [&](std::size_t end) { return at(end, ']') && rest(end + 1); };
        return ipv6_address(pos + 1, close) || ipv_future(pos + 1, close);
    }

    // IPvFuture = "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
    bool ipv_future(std::size_t pos, rest_ref rest) {
        if (!at(pos, 'v') && !at(pos, 'V')) return false;
        std::size_t end = pos + 1;
        while (at_class(end, is_hex_digit)) ++end;
        if (end == pos + 1 || !at(end, '.')) return false;
        const std::size_t tail = ++end;
        while (at_class(end, [](char c) { return is_unreserved(c) || is_sub_delim(c) || c == ':'; })) ++end;
        return end != tail && rest(end);
    }

    // IPv4address = dec-octet "." dec-octet "." dec-octet "." dec-octet
    bool ipv4_address(std::size_t pos, rest_ref rest) {
        const auto dot_octet = [&](std::size_t p, rest_ref r) { return at(p, '.') && dec_octet(p + 1, r); };
        return dec_octet(pos, [&](std::size_t a) {
            return dot_octet(
                a, [&](std::size_t b) { return dot_octet(b, [&](std::size_t c) { return dot_octet(c, rest); }); });
        });
    }

    // dec-octet = DIGIT / %x31-39 DIGIT / "1" 2DIGIT / "2" %x30-34 DIGIT / "25" %x30-35
    // Every form is tried in turn: "25" must not end the octet when "255"
    // follows, nor must "2" end it in "2.".
    bool dec_octet(std::size_t pos, rest_ref rest) {
        const auto digit_in = [&](std::size_t p, char low, char high) {
            return p < text_.size() && text_[p] >= low && text_[p] <= high;
        };
        if (digit_in(pos, '0', '9') && rest(pos + 1)) return true;
        if (digit_in(pos, '1', '9') && digit_in(pos + 1, '0', '9') && rest(pos + 2)) return true;
        if (at(pos, '1') && digit_in(pos + 1, '0', '9') && digit_in(pos + 2, '0', '9') && rest(pos + 3)) return true;
        if (at(pos, '2') && digit_in(pos + 1, '0', '4') && digit_in(pos + 2, '0', '9') && rest(pos + 3)) return true;
        return at(pos, '2') && at(pos + 1, '5') && digit_in(pos + 2, '0', '5') && rest(pos + 3);
    }

    // --------------------------------------------------------------- IPv6

    // h16 = 1*4HEXDIG, longest first.
    bool h16(std::size_t pos, rest_ref rest) {
        std::size_t longest = 0;
        while (longest < 4 && at_class(pos + longest, is_hex_digit)) ++longest;
        for (std::size_t n = longest; n >= 1; --n)
            if (rest(pos + n)) return true;
        return false;
    }

    // h16 ":"
    bool h16_colon(std::size_t pos, rest_ref rest) {
        return h16(pos, [&](std::size_t end) { return at(end, ':') && rest(end + 1); });
    }

    // ls32 = ( h16 ":" h16 ) / IPv4address
    bool ls32(std::size_t pos, rest_ref rest) {
        return h16_colon(pos, [&](std::size_t q) { return h16(q, rest); }) || ipv4_address(pos, rest);
    }

    bool double_colon(std::size_t pos, rest_ref rest) { return at(pos, ':') && at(pos + 1, ':') && rest(pos + 2); }

    // count( h16 ":" )
    bool h16_colons(int count, std::size_t pos, rest_ref rest) {
        if (count == 0) return rest(pos);
        return h16_colon(pos, [&](std::size_t q) { return h16_colons(count - 1, q, rest); });
    }

    // [ *most( h16 ":" ) h16 ], the longest repetition first.
    bool ipv6_head(int most, std::size_t pos, rest_ref rest) {
        if (head_repetition(most, pos, [&](std::size_t q) { return h16(q, rest); })) return true;
        return rest(pos);
    }

    bool head_repetition(int most, std::size_t pos, rest_ref rest) {
        if (most > 0 && h16_colon(pos, [&](std::size_t q) { return head_repetition(most - 1, q, rest); })) return true;
        return rest(pos);
    }

    // IPv6address =                            6( h16 ":" ) ls32
    //             /                       "::" 5( h16 ":" ) ls32
    //             / [               h16 ] "::" 4( h16 ":" ) ls32
    //             / [ *1( h16 ":" ) h16 ] "::" 3( h16 ":" ) ls32
    //             / [ *2( h16 ":" ) h16 ] "::" 2( h16 ":" ) ls32
    //             / [ *3( h16 ":" ) h16 ] "::"    h16 ":"   ls32
    //             / [ *4( h16 ":" ) h16 ] "::"              ls32
    //             / [ *5( h16 ":" ) h16 ] "::"              h16
    //             / [ *6( h16 ":" ) h16 ] "::"
    bool ipv6_address(std::size_t pos, rest_ref rest) {
        const auto tail_ls32 = [&](int count, std::size_t p) {
            return h16_colons(count, p, [&](std::size_t q) { return ls32(q, rest); });
        };
        if (tail_ls32(6, pos)) return true;
        if (double_colon(pos, [&](std::size_t q) { return tail_ls32(5, q); })) return true;
        for (int head = 0; head <= 4; ++head) {
            if (ipv6_head(head, pos, [&](std::size_t q) {
                    return double_colon(q, [&](std::size_t r) { return tail_ls32(4 - head, r); });
                }))
                return true;
        }
        if (ipv6_head(5, pos,
                      [&](std::size_t q) { return double_colon(q, [&](std::size_t r) { return h16(r, rest); }); }))
            return true;
        return ipv6_head(6, pos, [&](std::size_t q) { return double_colon(q, rest); });
    }

    // --------------------------------------------------------------- paths

    // *( "/" segment ) from pos on; segment = *pchar
    std::size_t scan_slash_segments(std::size_t pos) const {
        while (at(pos, '/')) pos = scan(pos + 1, is_pchar_single);
        return pos;
    }

    // path-abempty = *( "/" segment )
    bool path_abempty(std::size_t pos, rest_ref rest) {
        return capture(parts_.path, pos, scan_slash_segments(pos), rest);
    }

    // path-absolute = "/" [ segment-nz *( "/" segment ) ]
    bool path_absolute(std::size_t pos, rest_ref rest) {
        if (!at(pos, '/')) return false;
        const std::size_t segment_end = scan(pos + 1, is_pchar_single);
        const std::size_t end = segment_end == pos + 1 ? segment_end : scan_slash_segments(segment_end);
        return capture(parts_.path, pos, end, rest);
    }

    // path-rootless = segment-nz *( "/" segment )
    bool path_rootless(std::size_t pos, rest_ref rest) {
        const std::size_t segment_end = scan(pos, is_pchar_single);
        if (segment_end == pos) return false;
        return capture(parts_.path, pos, scan_slash_segments(segment_end), rest);
    }

    // path-noscheme = segment-nz-nc *( "/" segment ); no colon in the first
    // segment, so that a relative reference cannot be read as a scheme.
    bool path_noscheme(std::size_t pos, rest_ref rest) {
        const std::size_t segment_end =
            scan(pos, [](char c) { return is_unreserved(c) || is_sub_delim(c) || c == '@'; });
        if (segment_end == pos) return false;
        return capture(parts_.path, pos, scan_slash_segments(segment_end), rest);
    }

    // path-empty = 0<pchar>
    bool path_empty(std::size_t pos, rest_ref rest) { return capture(parts_.path, pos, pos, rest); }

    std::string_view text_;
    uri::part_ranges parts_;
};

}  // namespace

uri::uri(const std::string& text) : text_(text) {
    parse();
}

uri::uri(const uri& other) : text_(other.text_) {
    parse();
}

uri::uri(uri&& other) noexcept : text_(std::move(other.text_)) {
    parse();
    other.clear();
}

uri& uri::operator=(const uri& other) {
    if (this != &other) text_ = other.text_;
    parse();
    return *this;
}

uri& uri::operator=(uri&& other) noexcept {
    if (this != &other) {
        text_ = std::move(other.text_);
        other.clear();
    }
    parse();
    return *this;
}

// A moved-from URI is the empty, invalid one, never ranges into a text it
// no longer has.
void uri::clear() noexcept {
    text_.clear();
    parts_ = {};
    valid_ = false;
}

void uri::parse() noexcept {
    valid_ = false;
    parts_ = {};
    // RFC 3986 accepts the empty relative reference; a configuration
    // location cannot be empty.
    if (text_.empty()) return;
    part_ranges parts;
    if (uri_grammar(text_).match_whole(parts)) {
        parts_ = parts;
        valid_ = true;
    }
}

std::string uri::part_text(const part_range& part) const {
    return valid_ ? text_.substr(part.begin, part.end - part.begin) : std::string();
}

std::string uri::scheme() const {
    return part_text(parts_.scheme);
}

std::string uri::path() const {
    return part_text(parts_.path);
}

std::string uri::authority() const {
    std::string result;
    if (!parts_.user_info.empty()) result += part_text(parts_.user_info) + '@';
    result += part_text(parts_.host);
    if (!parts_.port.empty()) result += ':' + part_text(parts_.port);
    return result;
}

std::string uri::to_string() const {
    if (!valid_) return {};
    std::string result;
    if (!parts_.scheme.empty()) result += part_text(parts_.scheme) + ':';
    const std::string authority_text = authority();
    if (!authority_text.empty()) result += "//" + authority_text;
    result += part_text(parts_.path);
    if (!parts_.query.empty()) result += '?' + part_text(parts_.query);
    if (!parts_.fragment.empty()) result += '#' + part_text(parts_.fragment);
    return result;
}

}  // namespace kelvora::kvostd::util
