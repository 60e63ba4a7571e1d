/*
 * Checks INI content held in memory: reading it from text, editing it and writing it back. Parse
 * replaces whatever was held and leaves the last section active. SelectSection and
 * SelectCreateSection move the active section, and GetActiveSection hands out its key list for
 * editing. Render writes the sections in order of creation with CR LF line ends and a blank line
 * after each. Names are matched without regard to ASCII case throughout.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kvostdlib/util/IniFileContent.h"
#include "support/thrown_text.h"

namespace kelvora::kvostdlib::util {
namespace {

// Stays false, for the parses that must run to the end of their text.
const std::atomic<bool> kNoCancel{false};

// Sections with their keys in render order, the form every parse case is
// checked against.
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Sections = std::vector<std::pair<std::string, Pairs>>;

// A name without a section is left out of the result, so a case can prove absence by looking up
// more names than it expects. The stored spelling is returned: looking up "DATASET" gives
// "DataSet".
Sections Dump(CIniFileContent& content, const std::vector<std::string>& names) {
    Sections result;
    for (const auto& name : names) {
        const auto* section = content.FindSection(name);
        if (section == nullptr) continue;
        Pairs pairs;
        for (const auto& entry : section->values.GetEntriesInOrder()) pairs.emplace_back(entry.key, entry.value);
        result.emplace_back(section->name, pairs);
    }
    return result;
}

struct ParseCase {
    const char* what;
    std::string text;
    std::vector<std::string> look_up;  // section names to dump
    Sections expected;
};

TEST(IniFileContentTest, ParseTable) {
    // Only a line ended by a line feed counts, and its trailing white space goes before it is
    // judged, so "[S]  \t" is still a section line. A line from "[" to "]" is a section even with
    // an equals sign inside, as "[c=d]"; "[a]=b" does not end in "]" and is a key. Leading blanks
    // stay: " [T]" is neither, and " [U]=1" is a key that starts with a blank.
    const std::vector<ParseCase> cases = {
        {"plain section and key", "[DataSet]\r\nVersion=2\r\n", {"DataSet"}, {{"DataSet", {{"Version", "2"}}}}},
        {"no final line feed drops the last line", "[DataSet]\r\nVersion=2\r", {"DataSet"}, {{"DataSet", {}}}},
        {"leading blanks make no section line", "[S]\r\n [T]\r\n [U]=1\r\n", {"S", "T", "U", " [U]"},
         {{"S", {{" [U]", "1"}}}}},
        {"blanks around the equals sign stay", "[S]\r\na = b\r\n", {"S"}, {{"S", {{"a ", " b"}}}}},
        {"split at the first equals sign", "[S]\nk=v=w\n", {"S"}, {{"S", {{"k", "v=w"}}}}},
        {"keys before the first section are dropped", "x=1\r\n[S]\r\ny=2\r\n", {"S"}, {{"S", {{"y", "2"}}}}},
        {"section names fold case, first spelling kept", "[DataSet]\r\na=1\r\n[dataset]\r\nb=2\r\n",
         {"DATASET"}, {{"DataSet", {{"a", "1"}, {"b", "2"}}}}},
        {"no comment syntax", "[S]\r\n;x=1\r\n#y=2\r\n;comment\r\n", {"S"}, {{"S", {{";x", "1"}, {"#y", "2"}}}}},
        {"empty value removes the key", "[S]\r\nk=1\r\nj=2\r\nk=\r\n", {"S"}, {{"S", {{"j", "2"}}}}},
        {"trailing white space goes, CRs included", "[S]  \t\r\nk=v \t\r\r\n", {"S"}, {{"S", {{"k", "v"}}}}},
        {"empty key, bare brackets and plain text define nothing", "[S]\r\n=1\r\n[]\r\nhello\r\nk=1\r\n",
         {"S", ""}, {{"S", {{"k", "1"}}}}},
        {"re-set key moves to the end with new spelling", "[S]\r\nA=1\r\nB=2\r\na=3\r\n", {"S"},
         {{"S", {{"B", "2"}, {"a", "3"}}}}},
        {"only ASCII letters fold", "[\xC3\x84x]\r\nk=1\r\n[\xC3\xA4X]\r\nk=2\r\n", {"\xC3\x84X", "\xC3\xA4x"},
         {{"\xC3\x84x", {{"k", "1"}}}, {"\xC3\xA4X", {{"k", "2"}}}}},
        {"brackets inside a key line", "[S]\r\n[a]=b\r\n[c=d]\r\ne=f\r\n", {"S", "c=d"},
         {{"S", {{"[a]", "b"}}}, {"c=d", {{"e", "f"}}}}},
    };
    for (const auto& c : cases) {
        CIniFileContent content;
        content.Parse(c.text, kNoCancel);
        EXPECT_EQ(Dump(content, c.look_up), c.expected) << c.what;
    }
}

// A section or key given twice and a key given without a value read as ever
// (the later key wins, an empty one removes it), but are noted: a reader that
// must not guess can refuse them.
TEST(IniFileContentTest, ParseNotesRepetitionsAndKeysWithoutValue) {
    struct Case {
        const char* what;
        std::string text;
        // Section and key of the first repetition. An empty key means that the section itself came
        // twice.
        std::optional<std::pair<std::string, std::string>> first_repetition;
    };
    // A repeated key is noted in its later spelling (A after a), a repeated section in its first
    // one (S for [s]). "b=" stores nothing but still counts as given, so "b=2" after it is a
    // repetition. The same key in two sections is none.
    const Case cases[] = {
        {"nothing twice", "[S]\r\na=1\r\nb=\r\n[T]\r\na=2\r\n", std::nullopt},
        {"a key twice, ignoring case", "[S]\r\na=1\r\nb=2\r\nA=3\r\n", std::pair{"S", "A"}},
        {"a key given empty, then again", "[S]\r\nb=\r\nb=2\r\n", std::pair{"S", "b"}},
        {"a section twice, ignoring case", "[S]\r\na=1\r\n[T]\r\n[s]\r\nb=2\r\n", std::pair{"S", ""}},
        {"the first of several", "[S]\r\n[S]\r\na=1\r\na=2\r\n", std::pair{"S", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CIniFileContent content;
        content.Parse(c.text, kNoCancel);
        const auto& repetition = content.GetFirstRepetition();
        // Presence is compared first and ends the test on a mismatch, because the lines below read
        // both optionals.
        ASSERT_EQ(repetition.has_value(), c.first_repetition.has_value());
        if (repetition) {
            EXPECT_EQ(repetition->section, c.first_repetition->first);
            EXPECT_EQ(repetition->key, c.first_repetition->second);
        }
    }
    CIniFileContent content;
    // In "d= \t" the blanks after the equals sign are trailing white space, so d is given without
    // a value just like b.
    content.Parse("[S]\r\nb=\r\nc=1\r\n[T]\r\nd= \t\r\n", kNoCancel);
    EXPECT_TRUE(content.IsGivenWithoutValue("s", "B"));
    EXPECT_TRUE(content.IsGivenWithoutValue("T", "d"));
    EXPECT_FALSE(content.IsGivenWithoutValue("S", "c"));
    EXPECT_FALSE(content.IsGivenWithoutValue("S", "x"));
    EXPECT_FALSE(content.IsGivenWithoutValue("U", "b"));
    EXPECT_EQ(content.FindSection("S")->values.GetValue("b", "absent"), "absent");
    // A new parse forgets what the last one noted.
    content.Parse("[S]\r\nb=1\r\n", kNoCancel);
    EXPECT_FALSE(content.IsGivenWithoutValue("S", "b"));
    EXPECT_FALSE(content.GetFirstRepetition().has_value());
}

TEST(IniFileContentTest, ParseReplacesEverythingAndLeavesLastSectionActive) {
    CIniFileContent content;
    content.Parse("[Old]\r\nk=1\r\n", kNoCancel);
    content.Parse("[A]\r\na=1\r\n[B]\r\nb=2\r\n", kNoCancel);
    EXPECT_EQ(content.FindSection("Old"), nullptr);
    EXPECT_EQ(content.GetActiveSection().GetValue("b", ""), "2");

    content.Parse("", kNoCancel);
    EXPECT_EQ(content.Render(), "");
    // With no section left there is nothing to hand out, so the call throws rather than returning
    // a list.
    EXPECT_EQ(ozu_test::thrown_text([&] { content.GetActiveSection(); }), "m_pActiveSection == nullptr");
}

TEST(IniFileContentTest, CancelStopsBeforeTheNextLine) {
    const std::atomic<bool> cancel{true};
    CIniFileContent content;
    content.Parse("[Old]\r\nk=1\r\n", kNoCancel);
    // The flag is set before the first line is read. The old content goes all the same: a
    // cancelled parse does not bring back what was held before.
    content.Parse("[DataSet]\r\nVersion=2\r\n", cancel);
    EXPECT_EQ(content.Render(), "");
    EXPECT_EQ(content.FindSection("Old"), nullptr);
}

TEST(IniFileContentTest, RenderForms) {
    CIniFileContent content;
    EXPECT_EQ(content.Render(), "");

    content.SelectCreateSection("S");
    // The header line and the blank line are written even for a section without keys.
    EXPECT_EQ(content.Render(), "[S]\r\n\r\n");

    auto& list = content.GetActiveSection();
    list.SetValue("A", "1");
    list.SetValue("B", "2");
    // Matches A without regard to case, drops it and appends the key in its new spelling, so B now
    // comes first.
    list.SetValue("a", "3");
    EXPECT_EQ(content.Render(), "[S]\r\nB=2\r\na=3\r\n\r\n");

    content.SelectCreateSection("T");
    content.GetActiveSection().SetValue("x", "y");
    EXPECT_EQ(content.Render(), "[S]\r\nB=2\r\na=3\r\n\r\n[T]\r\nx=y\r\n\r\n");
}

TEST(IniFileContentTest, RenderWritesValuesAsStored) {
    CIniFileContent content;
    content.SelectCreateSection("S");
    content.GetActiveSection().SetValue("k", "v  ");
    // Nothing is escaped on the way out, so a line feed inside a value becomes a line break in the
    // text.
    content.GetActiveSection().SetValue("m", "one\ntwo");
    const std::string text = content.Render();
    EXPECT_EQ(text, "[S]\r\nk=v  \r\nm=one\ntwo\r\n\r\n");

    // Trailing blanks do not survive a read back; the line feed splits the
    // value into a key line and a line without "=".
    content.Parse(text, kNoCancel);
    EXPECT_EQ(content.Render(), "[S]\r\nk=v\r\nm=one\r\n\r\n");
}

TEST(IniFileContentTest, RenderedTextParsesBackToTheSameText) {
    // The text must already have the form Render gives it, with a blank line after each section
    // and no trailing blanks; otherwise reading and writing would change it. The empty section has
    // to survive as well.
    const std::string text = "[DataSet]\r\nVersion=2\r\nGroupCount=1\r\n\r\n[Gr0]\r\nName=Scan\r\n\r\n[Empty]\r\n\r\n";
    CIniFileContent content;
    content.Parse(text, kNoCancel);
    EXPECT_EQ(content.Render(), text);
}

TEST(IniFileContentTest, SelectingSections) {
    CIniFileContent content;
    content.SelectCreateSection("DataSet");
    content.GetActiveSection().SetValue("k", "1");

    EXPECT_TRUE(content.SelectSection("DATASET"));
    EXPECT_EQ(content.GetActiveSection().GetValue("K", ""), "1");

    // A miss deselects; nothing is added.
    EXPECT_FALSE(content.SelectSection("x"));
    EXPECT_EQ(ozu_test::thrown_text([&] { content.GetActiveSection(); }), "m_pActiveSection == nullptr");
    EXPECT_EQ(content.Render(), "[DataSet]\r\nk=1\r\n\r\n");

    // Selecting an existing section by another spelling creates nothing.
    content.SelectCreateSection("dataSET");
    EXPECT_EQ(content.Render(), "[DataSet]\r\nk=1\r\n\r\n");
}

TEST(IniFileContentTest, EmptySectionNameFailsAndChangesNothing) {
    CIniFileContent content;
    content.SelectCreateSection("S");
    content.GetActiveSection().SetValue("k", "1");
    // The name is refused before anything changes: S stays active and no section is added.
    EXPECT_EQ(ozu_test::thrown_text([&] { content.SelectCreateSection(""); }), "Empty section name not allowed");
    EXPECT_EQ(content.GetActiveSection().GetValue("k", ""), "1");
    EXPECT_EQ(content.Render(), "[S]\r\nk=1\r\n\r\n");
}

TEST(IniFileContentTest, ActiveSectionSurvivesAppendingSections) {
    CIniFileContent content;
    content.SelectCreateSection("First");
    // The reference is held while 200 sections are added, enough to make a container that stores
    // its elements in one block move them several times. Callers may keep such a reference, so the
    // list must stay where it is.
    CKVOKeyToValueList& first = content.GetActiveSection();
    for (int i = 0; i < 200; ++i) content.SelectCreateSection("S" + std::to_string(i));
    first.SetValue("k", "v");
    ASSERT_TRUE(content.SelectSection("first"));
    // Compares addresses, since an equal value alone could come from a copy.
    EXPECT_EQ(&content.GetActiveSection(), &first);
    EXPECT_EQ(content.GetActiveSection().GetValue("k", ""), "v");
}

}  // namespace
}  // namespace kelvora::kvostdlib::util
