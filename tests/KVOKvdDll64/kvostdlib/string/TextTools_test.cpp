/*
 * Pins down how text is split at separator characters and how case folding treats bytes outside
 * ASCII, comparing each result with a literal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvostdlib/string/TextTools.h"

namespace {

using namespace kelvora::kvostdlib::string;
using Tokens = std::vector<std::string>;

TEST(TextToolsTest, SplitKeepsEmptyTokens) {
    struct Case {
        std::string text;
        std::string separators;
        Tokens tokens;
    };
    // Each character of the separator string splits by itself, so "a*b,c" with "*," gives three
    // tokens. With no separators the text stays whole, and empty text still gives one empty token.
    const std::vector<Case> cases = {
        {"a,,b", ",", {"a", "", "b"}},    {",a", ",", {"", "a"}}, {"a,", ",", {"a", ""}}, {"", ",", {""}},
        {"a*b,c", "*,", {"a", "b", "c"}}, {"a,b", "", {"a,b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Split(c.text, c.separators), c.tokens) << c.text;
    EXPECT_EQ(FirstToken("5*3*2", "*"), "5");
    EXPECT_EQ(FirstToken("*3", "*"), "");
    EXPECT_EQ(FirstToken("", "*"), "");
}

TEST(TextToolsTest, CaseFoldsAsciiOnly) {
    EXPECT_EQ(ToLower("DataSet-0:Ch1 \xC3\x84\xC3\x96"), "dataset-0:ch1 \xC3\x84\xC3\x96");
    EXPECT_EQ(ToLower("\xC4\xD6I"), "\xC4\xD6i");  // Latin-1 bytes stay as they are
    EXPECT_TRUE(EqualsIgnoringCase("DataSet", "dATAsET"));
    EXPECT_FALSE(EqualsIgnoringCase("DataSet", "DataSets"));
    EXPECT_FALSE(EqualsIgnoringCase("\xC3\x84", "\xC3\xA4"));  // Ä and ä are different texts
}

}  // namespace
