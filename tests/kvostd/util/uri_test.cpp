/*
 * Drives the uri parser with a table of texts and then checks how parsed objects behave: equality,
 * copies, moves and long input. Each table row is parsed once and compared with the expected
 * validity, three parts and the text put back together. Blanks and backslashes pass in these
 * paths, but quotes, tabs and an unfinished percent escape make the whole text invalid, after
 * which the parts read as empty.
 */
#include "kvostd/util/uri.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>

namespace {

using kelvora::kvostd::util::uri;

// One row: the input, whether it parses, and what the accessors return. Where valid is false the
// expected texts are empty, since a rejected text shows neither parts nor its own characters
// through to_string().
struct uri_case {
    const char* text;
    bool valid;
    const char* scheme;
    const char* authority;
    const char* path;
    // Query and fragment have no column of their own, so this text is what checks them: "s:/p?"
    // comes back as "s:/p", while "s:p?a/b?c#d/e?f" comes back unchanged because both hold
    // something.
    const char* reassembled;
};

// clang-format off
const uri_case uri_cases[] = {
    // Configuration locations: Windows and Linux paths with blanks and backslashes.
    {R"(xml-file:C:\Program Files\x.xml)", true, "xml-file", "", R"(C:\Program Files\x.xml)", R"(xml-file:C:\Program Files\x.xml)"},
    {"xml-file:/home/u/My Folder/application.xml", true, "xml-file", "", "/home/u/My Folder/application.xml", "xml-file:/home/u/My Folder/application.xml"},
    {R"(xml-file-no-cache:C:\a\b.xml)", true, "xml-file-no-cache", "", R"(C:\a\b.xml)", R"(xml-file-no-cache:C:\a\b.xml)"},
    {"none:", true, "none", "", "", "none:"},
    {"eeprom-file:", true, "eeprom-file", "", "", "eeprom-file:"},
    {"", false, "", "", "", ""},
    {R"(xml-file:C:\it's.xml)", false, "", "", "", ""},
    {"xml-file:a%20b.xml", true, "xml-file", "", "a%20b.xml", "xml-file:a%20b.xml"},
    {"xml-file:a%2.xml", false, "", "", "", ""},
    {"xml-file:a\"b", false, "", "", "", ""},
    {"xml-file:C:\\a\tb.xml", false, "", "", "", ""},
    // All seven parts; empty authority, query and fragment are dropped.
    {"s://u@h:8080/p?q#f", true, "s", "u@h:8080", "/p", "s://u@h:8080/p?q#f"},
    {"s://h/p", true, "s", "h", "/p", "s://h/p"},
    {"s://u:pw@h:/p", true, "s", "u:pw@h", "/p", "s://u:pw@h/p"},
    {"s:///p", true, "s", "", "/p", "s:/p"},
    {"s:/p?", true, "s", "", "/p", "s:/p"},
    {"s:/p#", true, "s", "", "/p", "s:/p"},
    {"s:p?a/b?c#d/e?f", true, "s", "", "p", "s:p?a/b?c#d/e?f"},
    {"s:p#a#b", false, "", "", "", ""},
    {"s://h:80x/p", false, "", "", "", ""},
    {"s://a@b@c/p", false, "", "", "", ""},
    // Hosts: IPv4 addresses, and texts that only a registered name takes.
    {"s://1.2.3.4/p", true, "s", "1.2.3.4", "/p", "s://1.2.3.4/p"},
    {"s://255.250.199.0:1/p", true, "s", "255.250.199.0:1", "/p", "s://255.250.199.0:1/p"},
    {"s://1.2.3.4.5/p", true, "s", "1.2.3.4.5", "/p", "s://1.2.3.4.5/p"},
    {"s://256.1.1.1/p", true, "s", "256.1.1.1", "/p", "s://256.1.1.1/p"},
    {"s://01.2.3.4", true, "s", "01.2.3.4", "", "s://01.2.3.4"},
    // IP literals: IPv6 in its counted forms, IPv4 tails, IPvFuture.
    {"s://[::1]:8080/p", true, "s", "[::1]:8080", "/p", "s://[::1]:8080/p"},
    {"s://[::]/p", true, "s", "[::]", "/p", "s://[::]/p"},
    {"s://[1:2:3:4:5:6:7:8]/p", true, "s", "[1:2:3:4:5:6:7:8]", "/p", "s://[1:2:3:4:5:6:7:8]/p"},
    {"s://[1:2:3:4:5:6:1.2.3.4]/", true, "s", "[1:2:3:4:5:6:1.2.3.4]", "/", "s://[1:2:3:4:5:6:1.2.3.4]/"},
    {"s://[::ffff:192.168.0.1]", true, "s", "[::ffff:192.168.0.1]", "", "s://[::ffff:192.168.0.1]"},
    {"s://[fe80::1:2]", true, "s", "[fe80::1:2]", "", "s://[fe80::1:2]"},
    {"s://[1:2:3:4:5:6:7::]", true, "s", "[1:2:3:4:5:6:7::]", "", "s://[1:2:3:4:5:6:7::]"},
    {"s://[::2:3:4:5:6:7:8]", true, "s", "[::2:3:4:5:6:7:8]", "", "s://[::2:3:4:5:6:7:8]"},
    {"s://[1:2:3:4:5:6:7:8:9]", false, "", "", "", ""},
    {"s://[1::2::3]", false, "", "", "", ""},
    {"s://[12345::1]", false, "", "", "", ""},
    {"s://[::256.1.1.1]", false, "", "", "", ""},
    {"s://[1.2.3.4]", false, "", "", "", ""},
    {"s://[::1", false, "", "", "", ""},
    {"s://[v7.a:b]/p", true, "s", "[v7.a:b]", "/p", "s://[v7.a:b]/p"},
    {"s://[v7.]/p", false, "", "", "", ""},
    // Relative references: no scheme, and no colon before the first slash.
    {"a/b", true, "", "", "a/b", "a/b"},
    {"/a/b?q", true, "", "", "/a/b", "/a/b?q"},
    {"//h/a", true, "", "h", "/a", "//h/a"},
    {"./a:b", true, "", "", "./a:b", "./a:b"},
    {"?q", true, "", "", "", "?q"},
    {"1a:b", false, "", "", "", ""},
    {":b", false, "", "", "", ""},
};
// clang-format on

TEST(UriTest, PartsOfValidAndInvalidTexts) {
    for (const auto& c : uri_cases) {
        SCOPED_TRACE(std::string("text: ") + c.text);
        // A rejected text must not throw here; it yields an object whose is_valid() is false.
        const uri u{std::string(c.text)};
        EXPECT_EQ(u.is_valid(), c.valid);
        EXPECT_EQ(u.scheme(), c.scheme);
        EXPECT_EQ(u.authority(), c.authority);
        EXPECT_EQ(u.path(), c.path);
        EXPECT_EQ(u.to_string(), c.reassembled);
    }
}

TEST(UriTest, DefaultIsEmptyAndInvalid) {
    const uri u;
    EXPECT_FALSE(u.is_valid());
    EXPECT_EQ(u.to_string(), "");
    EXPECT_EQ(u, uri(std::string()));
}

TEST(UriTest, EqualityNeedsSameTextAndValidity) {
    const std::string text = "xml-file:/home/u/a.xml";
    EXPECT_EQ(uri(text), uri(text));
    EXPECT_FALSE(uri(text) == uri("xml-file:/home/u/b.xml"));
    // Texts that reassemble alike are still different locations as written.
    EXPECT_FALSE(uri("s:///p") == uri("s:/p"));
    // Two invalid objects are equal when their texts match, so an invalid uri does not behave like
    // NaN.
    EXPECT_EQ(uri("a'b"), uri("a'b"));
    // Both operand orders are tried with one side invalid, since a comparison that looked at one
    // side's validity could pass only one of them.
    EXPECT_FALSE(uri("") == uri("none:"));
    EXPECT_FALSE(uri("none:") == uri(""));
}

TEST(UriTest, CopiesAndMovesKeepTheParts) {
    // std::vector copies copyable elements when it grows unless their move constructor is
    // noexcept, so losing this would cost copies without a sign.
    static_assert(std::is_nothrow_move_constructible_v<uri>);
    static_assert(std::is_nothrow_move_assignable_v<uri>);

    const uri original("s://u@h:8080/p?q#f");
    uri copy(original);
    EXPECT_EQ(copy, original);
    EXPECT_EQ(copy.authority(), "u@h:8080");

    uri moved(std::move(copy));
    EXPECT_EQ(moved.to_string(), "s://u@h:8080/p?q#f");
    // The source is left empty and invalid, not with ranges into a lost text.
    EXPECT_FALSE(copy.is_valid());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(copy.to_string(), "");

    uri assigned("xml-file:/a.xml");
    // The new text is divided at other positions than "xml-file:/a.xml", so ranges left over from
    // the old value would cut it wrongly.
    assigned = original;
    EXPECT_EQ(assigned.path(), "/p");
    // An invalid object assigned over a valid one must clear the parts too: the path goes from
    // "/p" to empty.
    assigned = uri("a'b");
    EXPECT_FALSE(assigned.is_valid());
    EXPECT_EQ(assigned.path(), "");
    assigned = std::move(moved);
    EXPECT_EQ(assigned.scheme(), "s");

    // The reference keeps compilers from warning about self-assignment. An assignment that cleared
    // its target before copying would lose the text here.
    uri& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.to_string(), "s://u@h:8080/p?q#f");
}

TEST(UriTest, LongPathParsesWithoutDeepRecursion) {
    std::string text = "xml-file:";
    // 20000 segments of 8 characters make a path of 160000. A parser that recursed once per
    // character or segment could exhaust the stack on it.
    for (int i = 0; i < 20000; ++i) text += "/segment";
    const uri u(text);
    EXPECT_TRUE(u.is_valid());
    // 9 is the length of "xml-file:"; the rest of the text is the path.
    EXPECT_EQ(u.path().size(), text.size() - 9);
}

}  // namespace
