/*
 * Checks the process-wide table that maps class identifiers to server factories: which texts it
 * accepts, that lookup ignores ASCII case, and that replacing or removing an entry hands back the
 * old factory. The tests recognise a factory by the pointer it returns. The registry is shared by
 * the whole process, so each test leaves its identifier unregistered.
 */
#include "platform/automation/server_registry.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace kelvora::platform::automation;

// Contains letters, so that toUpper() gives a different text and the lookups really test the case
// rule.
const QString clsid = QStringLiteral("{0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d}");

server_factory factory_answering(dispatch_interface* answer) {
    return [answer] { return answer; };
}

// Makes a distinct non-null pointer for n of 1 or more, 16 for 1 and 32 for 2. It is only compared
// and must not be dereferenced.
dispatch_interface* object_tag(int n) {
    return reinterpret_cast<dispatch_interface*>(static_cast<std::uintptr_t>(n) * 16);
}

TEST(server_registry, class_identifiers_are_braced_guid_texts) {
    // The last two non-empty rows keep the full 38 characters, one with a letter that is no hex
    // digit and one with a misplaced hyphen, so a length check alone cannot reject them.
    struct case_ {
        const char* text;
        bool valid;
    } cases[] = {
        {"{7e3a9c51-2b64-4f0d-8a17-c95e02d4b6f8}", true},
        {"{7E3A9C51-2B64-4F0D-8A17-C95E02D4B6F8}", true},
        {"7e3a9c51-2b64-4f0d-8a17-c95e02d4b6f8", false},
        {"{7e3a9c51-2b64-4f0d-8a17-c95e02d4b6f}", false},
        {"{7e3a9c51-2b64-4f0d-8a17-c95e02d4b6fg}", false},
        {"{7e3a9c512b64-4f0d-8a17-c95e02d4b6f8-}", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_class_identifier(QString::fromLatin1(c.text)), c.valid) << c.text;
        if (!c.valid) {
            EXPECT_THROW(
                server_registry::instance().register_server(QString::fromLatin1(c.text), factory_answering(nullptr)),
                std::invalid_argument)
                << c.text;
        }
    }
    // A well-formed identifier does not help an empty factory; both are checked.
    EXPECT_THROW(server_registry::instance().register_server(clsid, {}), std::invalid_argument);
}

TEST(server_registry, registers_replaces_and_unregisters_ignoring_ascii_case) {
    auto& registry = server_registry::instance();
    ASSERT_FALSE(registry.find(clsid));
    EXPECT_FALSE(registry.register_server(clsid, factory_answering(object_tag(1))));
    ASSERT_TRUE(registry.find(clsid.toUpper()));
    EXPECT_EQ(registry.find(clsid.toUpper())(), object_tag(1));

    auto previous = registry.register_server(clsid.toUpper(), factory_answering(object_tag(2)));
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous(), object_tag(1));
    EXPECT_EQ(registry.find(clsid)(), object_tag(2));

    auto removed = registry.unregister_server(clsid);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed(), object_tag(2));
    EXPECT_FALSE(registry.find(clsid));
    // Removing an entry that is not there yields an empty factory and does not throw.
    EXPECT_FALSE(registry.unregister_server(clsid));
}

TEST(server_registry, a_scoped_registration_restores_the_previous_entry) {
    auto& registry = server_registry::instance();
    {
        scoped_server_registration outer(clsid, factory_answering(object_tag(1)));
        {
            scoped_server_registration inner(clsid.toUpper(), factory_answering(object_tag(2)));
            EXPECT_EQ(registry.find(clsid)(), object_tag(2));
        }
        ASSERT_TRUE(registry.find(clsid));
        EXPECT_EQ(registry.find(clsid)(), object_tag(1));
    }
    EXPECT_FALSE(registry.find(clsid));
}

}  // namespace
