/*
 * Checks how a URI picks one alternative of the backend variant, and how a record passes through
 * each alternative by way of has_section, store_record and load_record. The tests build a backend
 * with make_backend, which returns an empty optional for a URI it does not accept. The XML case
 * uses two backends on one path in turn, since the file appears only once the first of them is
 * gone.
 */
#include "kvostd/config/backend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "sample_records.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using config_test::sample_v3;
using kelvora::kvostd::config::backend;
using kelvora::kvostd::config::backend_xml;
using kelvora::kvostd::config::make_backend;
using kelvora::kvostd::util::uri;

struct kind_case {
    const char* text;
    // Expected alternative of the variant; nullopt means that make_backend must return nothing.
    std::optional<std::size_t> index;
};

TEST(BackendTest, SchemeChoosesTheKind) {
    const kind_case cases[] = {
        {"none:", 0},
        {"file-ini:/tmp/a.ini", 0},
        {"xml-file:/tmp/a.xml", 1},
        {R"(xml-file-no-cache:C:\a\b.xml)", 1},
        {"eeprom-file:", 2},
        {"Xml-File:/tmp/a.xml", std::nullopt},
        {"ftp://h/a.xml", std::nullopt},
        {"/tmp/a.xml", std::nullopt},
        {"xml-file:it's.xml", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<backend> made = make_backend(uri(c.text));
        // Has to be an ASSERT: it leaves the test on a mismatch, so *c.index below is read only
        // when both optionals hold a value.
        ASSERT_EQ(made.has_value(), c.index.has_value());
        if (made) {
            EXPECT_EQ(made->index(), *c.index);
        }
    }
    EXPECT_TRUE(std::get<backend_xml>(*make_backend(uri("xml-file:/tmp/a.xml"))).impl());
    // Only the eeprom backend keeps its URI.
    EXPECT_TRUE(std::get<2>(*make_backend(uri("eeprom-file:"))).has_uri(uri("eeprom-file:")));
    EXPECT_TRUE(std::get<0>(*make_backend(uri("none:"))).has_uri(uri()));
    EXPECT_TRUE(std::get<0>(*make_backend(uri("file-ini:/tmp/a.ini"))).has_uri(uri()));
}

TEST(BackendTest, BackendsWithoutStorageFindNothingLoadDefaultsAndDropStores) {
    const ozu_test::temp_dir folder;
    const fs::path file = folder / "a.xml";
    for (const std::string scheme : {"none", "file-ini", "eeprom-file"}) {
        SCOPED_TRACE(scheme);
        // The URI names a path in the temporary folder even for "none", so the check after the
        // loop can show that no store reached the disk.
        backend storage = *make_backend(uri(scheme + ":" + file.string()));
        kelvora::kvostd::config::store_record(storage, sample_v3{"n", 1, {"a"}, "l", 2});
        EXPECT_FALSE(kelvora::kvostd::config::has_section(storage, "my_ozu_configuration"));
        // eeprom-file loads through the library's empty document: the
        // default oldest version, upgraded; the others a plain default.
        const sample_v3 expected = scheme == "eeprom-file" ? sample_v3{"", 0, {}, "upgraded", 25} : sample_v3{};
        EXPECT_EQ(kelvora::kvostd::config::load_record<sample_v3>(storage), expected);
    }
    EXPECT_FALSE(fs::exists(file));
}

TEST(BackendTest, XmlBackendStoresAndLoadsThroughItsImplementation) {
    const ozu_test::temp_dir folder;
    const fs::path file = folder / "a.xml";
    const sample_v3 record{"n", 1, {"a"}, "l", 2};
    {
        backend storage = *make_backend(uri("xml-file:" + file.string()));
        EXPECT_FALSE(kelvora::kvostd::config::has_section(storage, "my_ozu_configuration"));
        kelvora::kvostd::config::store_record(storage, record);
        EXPECT_TRUE(kelvora::kvostd::config::has_section(storage, "my_ozu_configuration"));
        // The store changed only the document in memory; the file waits until storage leaves the
        // scope.
        EXPECT_FALSE(fs::exists(file));
    }
    backend reader = *make_backend(uri("xml-file:" + file.string()));
    EXPECT_EQ(kelvora::kvostd::config::load_record<sample_v3>(reader), record);

    // An XML backend without implementation refuses rather than dropping data.
    backend empty(std::in_place_index<1>);
    // The query answers false without an implementation, while store and load throw.
    EXPECT_FALSE(kelvora::kvostd::config::has_section(empty, "my_ozu_configuration"));
    EXPECT_THROW(kelvora::kvostd::config::store_record(empty, record), std::runtime_error);
    EXPECT_THROW(kelvora::kvostd::config::load_record<sample_v3>(empty), std::runtime_error);
}

}  // namespace
