/*
 * Checks the conversion between class identifier text and its sixteen-byte value in both
 * directions. One test parses text in mixed case, formats it back and parses the result again; the
 * other feeds in texts that each break the braced, dashed form and expects the same exception text
 * for all of them.
 */
#include "platform/camera_grabber/guid.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/camera_grabber/identifiers.h"
#include "support/thrown_text.h"

namespace cg = kelvora::platform::camera_grabber;

namespace {

TEST(GuidTest, RegistryTextRoundTripsInUpperCaseWhateverTheInputCase) {
    const struct {
        const wchar_t* text;
        const wchar_t* registry_text;
    } cases[] = {
        {L"{284C0E0F-010B-45BF-8291-09D90A459B28}", L"{284C0E0F-010B-45BF-8291-09D90A459B28}"},
        {L"{284c0e0f-010b-45bf-8291-09d90a459b28}", L"{284C0E0F-010B-45BF-8291-09D90A459B28}"},
        {L"{e436Eb7d-524F-11ce-9f53-0020af0bA770}", L"{E436EB7D-524F-11CE-9F53-0020AF0BA770}"},
        {L"{00000000-0000-0000-0000-000000000000}", L"{00000000-0000-0000-0000-000000000000}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.text);
        const cg::guid id = cg::clsid_from_string(c.text);
        EXPECT_EQ(cg::string_from_clsid(id), c.registry_text);
        // Parsing the formatted text must give back an equal identifier, so neither direction may
        // lose or reorder bytes even where the input case differs from the output.
        EXPECT_EQ(cg::clsid_from_string(cg::string_from_clsid(id)), id);
    }
    // Text order is byte order: the first group is not stored little-endian.
    EXPECT_EQ(cg::clsid_from_string(L"{284C0E0F-010B-45BF-8291-09D90A459B28}").bytes()[0], 0x28);
    // The gain property's built-in identifier must format to the same text as the first row above,
    // which ties the constant to the registry spelling.
    EXPECT_EQ(cg::string_from_clsid(cg::vcd_property_gain()), L"{284C0E0F-010B-45BF-8291-09D90A459B28}");
}

TEST(GuidTest, OnlyTheBracedDashedFormParses) {
    const wchar_t* refused[] = {
        L"284C0E0F-010B-45BF-8291-09D90A459B28",      // no braces
        L"{284C0E0F010B45BF829109D90A459B28}",        // no dashes
        L"{284C0E0F-010B-45BF-8291-09D90A459B2}",     // a digit short
        L"{284C0E0F-010B-45BF-8291-09D90A459B28}x",   // trailing text
        L"{284C0E0F-010B-45BF-8291-09D90A459BG8}",    // not hexadecimal
        L"{284C0E0F-010B-45BF-8291-09D90A459B\u00e98}",  // not ASCII
        L"",
    };
    for (const wchar_t* text : refused) {
        // The exception type and its full message are both compared, so rewording the message
        // breaks every row.
        EXPECT_EQ(ozu_test::thrown_text<std::invalid_argument>([&] { cg::clsid_from_string(text); }),
                  "invalid class identifier text");
    }
}

}  // namespace
