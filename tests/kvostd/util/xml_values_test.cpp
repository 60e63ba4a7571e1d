/*
 * Checks the typed readers and writers that turn the text of a named child element into a value
 * and back. The expectations sit in expect_reader_table() and expect_writer_table(), each run once
 * as the program stands and once with a decimal comma locale, so both runs must give the same
 * results. Readers are lenient with malformed numbers but throw for a missing key, a malformed
 * uuid or text that is not UTF-8.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <pugixml.hpp>

#include "kvostd/core/element_tag_key.h"
#include "kvostd/util/xml_values.h"
#include "support/decimal_comma_locale.h"

namespace {

namespace util = kelvora::kvostd::util;
using element_key = util::uuid_base<kelvora::kvostd::core::element_tag_key>;

// A parent element "entry" whose child "v" holds the given text.
class one_value {
public:
    // The text is stored as character data, so callers need not escape it. Malformed UTF-8 is
    // stored as it is and reaches the reader.
    explicit one_value(const std::string& text) {
        parent_ = document_.append_child("entry");
        parent_.append_child("v").text().set(text.c_str());
    }
    const pugi::xml_node& parent() const { return parent_; }

private:
    // Owns the tree. parent_ is only a handle into it, so it is valid no longer than this object.
    pugi::xml_document document_;
    pugi::xml_node parent_;
};

// T is deduced from the signature of the reader, so naming the reader is enough to choose the type
// of the result.
template <class T>
T read_with(void (*reader)(const pugi::xml_node&, const char*, T&), const std::string& text) {
    one_value doc(text);
    T value{};
    reader(doc.parent(), "v", value);
    return value;
}

void expect_reader_table() {
    struct int_case {
        const char* text;
        std::int32_t value;
    };
    // Leading blanks are skipped, reading stops at the first character that does not fit, and
    // values out of range are clamped. "\t-7 units" gives -7, "1.9" gives 1, and "abc" gives 0
    // without an error.
    for (const auto& c : {int_case{"42", 42}, int_case{" 42", 42}, int_case{"\t-7 units", -7}, int_case{"0x1F", 31},
                          int_case{"99999999999", std::numeric_limits<std::int32_t>::max()},
                          int_case{"-99999999999", std::numeric_limits<std::int32_t>::min()}, int_case{"abc", 0},
                          int_case{"", 0}, int_case{"1.9", 1}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_with(util::xml_read_int, c.text), c.value);
    }
    EXPECT_EQ(read_with(util::xml_read_uint, "4294967295"), 4294967295u);
    // One above the maximum stays at the maximum; wrapping around would give 0.
    EXPECT_EQ(read_with(util::xml_read_uint, "4294967296"), 4294967295u);
    EXPECT_EQ(read_with(util::xml_read_int64, "99999999999"), 99999999999);
    // The sign comes before the hexadecimal prefix: 0x10 is 16, so the result is -16.
    EXPECT_EQ(read_with(util::xml_read_int64, "-0x10"), -16);
    EXPECT_EQ(read_with(util::xml_read_uint64, "0xFFFFFFFFFFFFFFFF"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(read_with(util::xml_read_uint64, "abc"), 0u);

    // Only the first character counts: 1, t, T, y or Y means true. Blanks are not skipped as they
    // are for numbers, so " true" in the next list is false.
    for (const char* text : {"1", "t", "True", "yes", "Y", "y"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(read_with(util::xml_read_bool, text));
    }
    for (const char* text : {"0", "f", "", "false", "no", " true"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_with(util::xml_read_bool, text));
    }

    struct double_case {
        const char* text;
        double value;
    };
    // "0.1" and "0.10000000000000001" name the same double, so an exact comparison works. "1,5"
    // stops at the comma and gives 1.0 in either locale.
    for (const auto& c : {double_case{"1.5e-3", 0.0015}, double_case{" -2.5", -2.5}, double_case{"0.1", 0.1},
                          double_case{"0.10000000000000001", 0.1}, double_case{"1,5", 1.0}, double_case{"abc", 0.0},
                          double_case{"", 0.0}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_with(util::xml_read_double, c.text), c.value);
    }

    const std::string canonical = "7ac70b04-cc95-480b-9e9a-3a83b37eb21e";
    for (const char* text : {"7AC70B04-CC95-480B-9E9A-3A83B37EB21E", "{7ac70b04-cc95-480b-9e9a-3a83b37eb21e}",
                             "7ac70b04cc95480b9e9a3a83b37eb21e"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_with(util::xml_read_uuid<kelvora::kvostd::core::element_tag_key>, text).to_string(), canonical);
    }
    try {
        // Unlike a malformed number, a malformed uuid has no fallback value, and the reader
        // throws.
        read_with(util::xml_read_uuid<kelvora::kvostd::core::element_tag_key>, "xyz");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid uuid string");
    }
}

TEST(XmlValuesTest, ReadersConvertTheChildText) {
    expect_reader_table();
}

TEST(XmlValuesTest, ReadersIgnoreADecimalCommaLocale) {
    // A conversion that followed the locale would read "1,5" as 1.5 and stop at the point in
    // "1.5e-3", giving 1.
    OZU_WITH_DECIMAL_COMMA_LOCALE(guard);
    expect_reader_table();
}

template <class T>
void expect_missing_key(void (*reader)(const pugi::xml_node&, const char*, T&), const pugi::xml_node& parent,
                        const T& initial) {
    // The callers pass values other than the type's default, such as 5, true or "x", so a reader
    // that resets its output before it finds the key is caught.
    T value = initial;
    try {
        reader(parent, "last_hardware_setup", value);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Missing key \"last_hardware_setup\" in XML Object : my_ozu_configuration");
    }
    EXPECT_EQ(value, initial);
}

TEST(XmlValuesTest, MissingKeyNamesKeyAndParentAndLeavesTheValue) {
    pugi::xml_document document;
    pugi::xml_node parent = document.append_child("my_ozu_configuration");
    parent.append_child("last_hardware_setu");   // a prefix is no match
    parent.append_child("Last_hardware_setup");  // nor is another case

    expect_missing_key(util::xml_read_int, parent, std::int32_t{5});
    expect_missing_key(util::xml_read_uint, parent, std::uint32_t{5});
    expect_missing_key(util::xml_read_int64, parent, std::int64_t{5});
    expect_missing_key(util::xml_read_uint64, parent, std::uint64_t{5});
    expect_missing_key(util::xml_read_double, parent, 5.0);
    expect_missing_key(util::xml_read_bool, parent, true);
    expect_missing_key(util::xml_read_string, parent, std::string("x"));
    expect_missing_key(util::xml_read_wstring, parent, std::wstring(L"x"));
    expect_missing_key(util::xml_read_uuid<kelvora::kvostd::core::element_tag_key>, parent,
                       element_key::from_string("7ac70b04-cc95-480b-9e9a-3a83b37eb21e"));
    EXPECT_THROW(util::xml_required_child(parent, "last_hardware_setup"), std::runtime_error);
}

TEST(XmlValuesTest, ReadersTakeTheFirstChildOfTheName) {
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string("<p><v>1</v><v>2</v><s/><t><![CDATA[a<b]]></t></p>"));
    const pugi::xml_node parent = document.child("p");
    std::int32_t number = 0;
    util::xml_read_int(parent, "v", number);
    EXPECT_EQ(number, 1);
    // An empty element is present, not missing, so it replaces "old" with an empty text instead of
    // throwing.
    std::string text = "old";
    util::xml_read_string(parent, "s", text);
    EXPECT_EQ(text, "");
    // CDATA holds its "<" without an escape and is read like ordinary text.
    util::xml_read_string(parent, "t", text);
    EXPECT_EQ(text, "a<b");
}

void expect_writer_table() {
    pugi::xml_document document;
    pugi::xml_node parent = document.append_child("p");
    // Writers append without looking for an existing child of the name, so keys can repeat here
    // and the order of the calls is the order of the expected texts.
    util::xml_write_double(parent, "d", 0.1);
    util::xml_write_double(parent, "d", 1.0);
    util::xml_write_double(parent, "d", -1.5e-300);
    util::xml_write_double(parent, "d", 1e-5);
    util::xml_write_double(parent, "d", 123456789012345678.0);
    util::xml_write_int(parent, "i", std::numeric_limits<std::int32_t>::min());
    util::xml_write_uint(parent, "i", std::numeric_limits<std::uint32_t>::max());
    util::xml_write_int64(parent, "i", std::numeric_limits<std::int64_t>::min());
    util::xml_write_uint64(parent, "i", std::numeric_limits<std::uint64_t>::max());
    util::xml_write_bool(parent, "b", true);
    util::xml_write_bool(parent, "b", false);
    util::xml_write_string(parent, "s", "a<b & \xC3\xBC");
    util::xml_write_wstring(parent, "w", L"Messung \u00B5/\u00FC");
    util::xml_write_uuid(parent, "u", element_key::from_string("7AC70B04-CC95-480B-9E9A-3A83B37EB21E"));

    std::vector<std::string> texts;
    // This reads the text held in memory, where "<" and "&" stand unescaped; escaping happens when
    // a document is saved.
    for (const pugi::xml_node child : parent.children()) texts.emplace_back(child.text().get());
    // Doubles carry up to 17 significant digits with trailing zeros dropped, so 1.0 becomes "1".
    // As with "%.17g" in printf, the exponent form is used below 1e-4 and from 1e17 on.
    const std::vector<std::string> expected = {
        "0.10000000000000001",
        "1",
        "-1.5000000000000001e-300",
        "1.0000000000000001e-05",
        "1.2345678901234568e+17",
        "-2147483648",
        "4294967295",
        "-9223372036854775808",
        "18446744073709551615",
        "true",
        "false",
        "a<b & \xC3\xBC",
        "Messung \xC2\xB5/\xC3\xBC",
        "7ac70b04-cc95-480b-9e9a-3a83b37eb21e",
    };
    EXPECT_EQ(texts, expected);

    // Each writer appended one element at the end, named by its key.
    EXPECT_EQ(parent.last_child().name(), std::string("u"));

    // And each value reads back to itself.
    double d = 0;
    // Finds the first of the five "d" elements, which holds 0.1.
    util::xml_read_double(parent, "d", d);
    EXPECT_EQ(d, 0.1);
    std::uint64_t u64 = 0;
    util::xml_read_uint64(parent, "i", u64);  // the first "i" is the int32 minimum, clamped to 0
    EXPECT_EQ(u64, 0u);
    std::wstring w;
    util::xml_read_wstring(parent, "w", w);
    EXPECT_EQ(w, L"Messung \u00B5/\u00FC");
}

TEST(XmlValuesTest, WritersUseTheFileForms) {
    expect_writer_table();
}

TEST(XmlValuesTest, WritersIgnoreADecimalCommaLocale) {
    // With a comma as decimal sign, a conversion through printf would give "0,10000000000000001".
    OZU_WITH_DECIMAL_COMMA_LOCALE(guard);
    expect_writer_table();
}

TEST(XmlValuesTest, DoublesComeBackBitForBit) {
    pugi::xml_document document;
    pugi::xml_node parent = document.append_child("p");
    // Among these are fractions without an end in binary, the smallest normal number with a minus
    // sign, the smallest subnormal and the largest finite double. 17 significant digits are enough
    // to tell any two doubles apart.
    for (const double value : {0.1, 1.0 / 3.0, -2.2250738585072014e-308, 4.9406564584124654e-324,
                               std::numeric_limits<double>::max(), 6.02214076e23}) {
        // The reader takes the first "d", so without this the second round would read 0.1 again.
        parent.remove_children();
        util::xml_write_double(parent, "d", value);
        double back = 0;
        util::xml_read_double(parent, "d", back);
        EXPECT_EQ(back, value) << parent.child("d").text().get();
    }
}

TEST(XmlValuesTest, WideTextsThatAreNotUtf8AreABadConversion) {
    // 0xC3 starts a two-byte sequence, and the text ends before its second byte.
    one_value doc("Messung \xC3");
    std::wstring value = L"kept";
    try {
        util::xml_read_wstring(doc.parent(), "v", value);
        ADD_FAILURE() << "no exception";
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "bad conversion");
    }
    // The output may be assigned only after the conversion has succeeded, so a failed read keeps
    // the old text.
    EXPECT_EQ(value, L"kept");

    pugi::xml_document document;
    pugi::xml_node parent = document.append_child("p");
    // 0xD800 is half of a surrogate pair and no character by itself. The conversion has to run
    // before the element is appended, or the exception would leave an empty "w" behind.
    EXPECT_THROW(util::xml_write_wstring(parent, "w", std::wstring(1, static_cast<wchar_t>(0xD800))), std::range_error);
    EXPECT_FALSE(parent.first_child()) << "a failed write leaves no element";
}

}  // namespace
