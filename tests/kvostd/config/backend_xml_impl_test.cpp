/*
 * Runs the XML backend against real files in temporary folders: create() turns a URI into an
 * implementation, and store, load and has_section work on its document. The schemes differ in when
 * that document reaches the disk: "xml-file-no-cache" writes inside store, "xml-file" on
 * write_changes() or when the last owner goes. Tests of the cached scheme therefore end the
 * owner's life, by a scope, a reset() or a temporary, before they expect the file. The failure
 * tests capture the log with records_of_logger and compare it with the exceptions.
 */
#include "kvostd/config/backend_xml_impl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "config_log_capture.h"
#include "kvostd/config/backend_xml.h"
#include "kvostd/util/kvo_exception.h"
#include "kvostd/util/log.h"
#include "kvostd/util/log_test_support.h"
#include "sample_records.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using config_test::coordinates_sample_v1;
using config_test::sample_v3;
using kelvora::kvostd::config::backend_xml;
using kelvora::kvostd::config::backend_xml_impl;
using kelvora::kvostd::util::kvo_exception;
using kelvora::kvostd::util::log_level;
using kelvora::kvostd::util::uri;

// Joins scheme and path into a URI and returns shared ownership. A failed create is recorded as a
// test failure, but the null pointer is still returned to the caller. When the last copy of the
// result goes, a cached implementation writes its pending changes.
std::shared_ptr<backend_xml_impl> make_impl(const std::string& scheme, const fs::path& file) {
    auto impl = backend_xml_impl::create(uri(scheme + ":" + file.string()));
    EXPECT_TRUE(impl) << scheme;
    return impl;
}

// Replaces earlier content. Binary mode keeps the bytes as given, and the stream closes on return,
// so a following read sees the complete file.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Names of the children of "root", in document order.
std::vector<std::string> sections_in(const fs::path& file) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_file(file.c_str()));
    std::vector<std::string> names;
    // Without a "root" element child() gives a null node, whose range of children is empty, so the
    // result is an empty list.
    for (const pugi::xml_node section : document.child("root").children()) names.push_back(section.name());
    return names;
}

class BackendXmlImplTest : public testing::Test {
protected:
    // Must stay ahead of file_, which is built from it, because members are initialised in the
    // order of their declaration. Each test gets its own fixture and so its own folder.
    ozu_test::temp_dir folder_;
    const fs::path file_ = folder_ / "application.xml";
    // The two records differ in every field, so a load shows which store won. The empty list in
    // second_ makes an entry left over from first_ visible.
    const sample_v3 first_{"first", 1, {"a"}, "l1", 10};
    const sample_v3 second_{"second", 2, {}, "l2", 20};
};

TEST(BackendXmlImplCreateTest, OnlyTheXmlSchemesGetAnImplementation) {
    EXPECT_TRUE(backend_xml_impl::create(uri("xml-file:/tmp/a.xml")));
    EXPECT_TRUE(backend_xml_impl::create(uri(R"(xml-file-no-cache:C:\a\b.xml)")));
    for (const char* text :
         {"none:", "eeprom-file:", "file-ini:/tmp/a.ini", "XML-FILE:/tmp/a.xml", "xml-file:it's.xml", ""})
        EXPECT_FALSE(backend_xml_impl::create(uri(text))) << text;

    const auto impl = backend_xml_impl::create(uri(R"(xml-file:C:\Program Files\x.xml)"));
    // The path is the text after the scheme, with drive letter, backslashes and space unchanged.
    EXPECT_EQ(impl->file_path(), fs::path(R"(C:\Program Files\x.xml)"));
    EXPECT_TRUE(impl->has_uri(uri(R"(xml-file:C:\Program Files\x.xml)")));
    // The scheme counts in the comparison: the same path under the other scheme is no match.
    EXPECT_FALSE(impl->has_uri(uri(R"(xml-file-no-cache:C:\Program Files\x.xml)")));
}

TEST_F(BackendXmlImplTest, StoringASectionAgainReplacesItAndMovesItToTheEnd) {
    auto impl = make_impl("xml-file-no-cache", file_);
    impl->store(first_);
    impl->store(coordinates_sample_v1{"stage"});
    // The uncached store has written before it returned, so the file can be read while impl still
    // lives.
    EXPECT_EQ(sections_in(file_), (std::vector<std::string>{"my_ozu_configuration", "coordinates_core_configuration"}));
    // The stored section ends up once and last: with sections A and B, storing A again gives B, A
    // and not A, B, A or A, B.
    impl->store(second_);
    EXPECT_EQ(sections_in(file_), (std::vector<std::string>{"coordinates_core_configuration", "my_ozu_configuration"}));

    // One element, with only the second content; the first's list entry is gone.
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(file_.c_str()));
    const pugi::xml_node section = document.child("root").child("my_ozu_configuration");
    // A lookup that finds nothing gives a null node, which converts to false; here that means no
    // second section of this name.
    EXPECT_FALSE(section.next_sibling("my_ozu_configuration"));
    EXPECT_STREQ(section.child("name").text().get(), "second");
    EXPECT_FALSE(section.child("items").first_child());

    // Reads with the other scheme: both use the same file format and differ only in the time of
    // writing.
    auto reader = make_impl("xml-file", file_);
    EXPECT_EQ(reader->load<sample_v3>(), second_);
    EXPECT_EQ(reader->load<coordinates_sample_v1>(), coordinates_sample_v1{"stage"});
}

TEST_F(BackendXmlImplTest, FileHasDeclarationRootAndTabIndentationInUtf8) {
    auto impl = make_impl("xml-file-no-cache", file_);
    impl->store(coordinates_sample_v1{"Bühne"});
    // Compares every byte, so declaration, tabs and the last line break are part of the format.
    // The umlaut must appear as the two bytes C3 BC and not as a character reference. In the
    // literal the escape \xBC ends before "hne" because h is no hexadecimal digit.
    EXPECT_EQ(ozu_test::read_file(file_),
              "<?xml version=\"1.0\"?>\n"
              "<root>\n"
              "\t<coordinates_core_configuration struct=\"struct config_test::coordinates_sample_v1\">\n"
              "\t\t<origin>B\xC3\xBChne</origin>\n"
              "\t</coordinates_core_configuration>\n"
              "</root>\n");
}

TEST_F(BackendXmlImplTest, CachedDocumentIsWrittenOnceWhenTheLastCopyGoes) {
    {
        backend_xml original(make_impl("xml-file", file_));
        original.impl()->store(first_);
        backend_xml copy(original);
        // One of two owners lets go. The document lives on through copy, so nothing may be written
        // yet.
        original = backend_xml();
        copy.impl()->store(second_);
        EXPECT_FALSE(fs::exists(file_));
        // Moving hands over the ownership: copy is left without an implementation and moved is the
        // only owner, so this triggers no write either.
        backend_xml moved(std::move(copy));
        EXPECT_FALSE(copy.impl());  // NOLINT(bugprone-use-after-move)
        EXPECT_FALSE(fs::exists(file_));
    }
    ASSERT_TRUE(fs::exists(file_));
    // The single write at the end of the scope carries second_, the last store, although it came
    // through a different copy than first_.
    EXPECT_EQ(make_impl("xml-file", file_)->load<sample_v3>(), second_);
}

TEST_F(BackendXmlImplTest, CachedDocumentWithoutStoresIsNeverWritten) {
    {
        auto impl = make_impl("xml-file", file_);
        // Neither the query nor the failed load changes the document, so the destructor has
        // nothing to write and no file appears.
        EXPECT_FALSE(impl->has_section("my_ozu_configuration"));
        EXPECT_THROW(impl->load<sample_v3>(), kvo_exception<>);
    }
    EXPECT_FALSE(fs::exists(file_));

    const std::string bytes = "<?xml version=\"1.0\"?><root><my_ozu_configuration/></root>";
    write_file(file_, bytes);
    {
        auto impl = make_impl("xml-file", file_);
        EXPECT_TRUE(impl->has_section("my_ozu_configuration"));
        // The empty section, without attribute or fields, is no error: it is read as the oldest
        // version with default values and then upgraded, which gives "upgraded" and 25.
        EXPECT_EQ(impl->load<sample_v3>(), (sample_v3{"", 0, {}, "upgraded", 25}));
    }
    // A save would break this single line into indented lines, so equal bytes show that
    // has_section and load wrote nothing.
    EXPECT_EQ(ozu_test::read_file(file_), bytes);
}

// A cached document written on request is written again, when its last
// copy goes, only if a store changed it since: storing what a section
// already holds changes nothing, and the file is left alone.
TEST_F(BackendXmlImplTest, ACachedDocumentWrittenNowIsWrittenAgainOnlyWhenAStoreChangedIt) {
    // Takes the inode number as the identity of the file. This reveals a save because saving puts
    // a new file in the place of the old one, as the inequality near the end expects; equal
    // content alone could not tell whether a write had happened.
    const auto file_identity = [&] {
        struct stat entry {};
        EXPECT_EQ(::stat(file_.c_str(), &entry), 0);
        return entry.st_ino;
    };
    auto impl = make_impl("xml-file", file_);
    // Nothing has been stored yet, so even the explicit request creates no file.
    impl->write_changes();
    EXPECT_FALSE(fs::exists(file_));
    impl->store(first_);
    impl->store(coordinates_sample_v1{"stage"});
    impl->write_changes();
    // Reads through a second implementation, because impl would answer from its own document and
    // say nothing about the disk.
    EXPECT_EQ(make_impl("xml-file", file_)->load<sample_v3>(), first_);
    const auto written = file_identity();

    // What the owners store again when they go at the program's end.
    impl->store(first_);
    impl->store(coordinates_sample_v1{"stage"});
    impl->write_changes();
    EXPECT_EQ(file_identity(), written);
    // Drops the only owner, so the destructor runs. The document equals what was last written, and
    // the file must stay the same one.
    impl.reset();
    EXPECT_EQ(file_identity(), written);

    // Another run that stores the same leaves the file as well; one that
    // stores something else writes it when it goes.
    impl = make_impl("xml-file", file_);
    // The first call on this fresh implementation is a store. It has to be compared with what the
    // file already holds, otherwise each run of a program would replace the file.
    impl->store(coordinates_sample_v1{"stage"});
    impl.reset();
    EXPECT_EQ(file_identity(), written);
    impl = make_impl("xml-file", file_);
    impl->store(second_);
    impl.reset();
    EXPECT_NE(file_identity(), written);
    EXPECT_EQ(make_impl("xml-file", file_)->load<sample_v3>(), second_);
}

TEST_F(BackendXmlImplTest, UncachedDocumentIsWrittenAtEveryStoreAndNeverReadAgain) {
    auto impl = make_impl("xml-file-no-cache", file_);
    impl->store(first_);
    // impl is still alive here: the record is on disk because the uncached store does not wait for
    // the destructor.
    EXPECT_EQ(make_impl("xml-file", file_)->load<sample_v3>(), first_);

    // Another program changes the file; this backend keeps its document.
    write_file(file_, "<root><outside/></root>");
    // The store above has already given impl its document, so the question is answered from memory
    // and the changed file is not consulted.
    EXPECT_FALSE(impl->has_section("outside"));
    impl->store(coordinates_sample_v1{"stage"});
    // The store writes the complete kept document over the foreign content: "outside" is gone, and
    // the section of first_ is back beside the new one.
    EXPECT_EQ(sections_in(file_), (std::vector<std::string>{"my_ozu_configuration", "coordinates_core_configuration"}));
}

TEST_F(BackendXmlImplTest, HasSectionBeforeLoadingCreatesNothing) {
    auto missing = make_impl("xml-file-no-cache", folder_ / "missing" / "a.xml");
    EXPECT_FALSE(missing->has_section("my_ozu_configuration"));
    // Asking makes neither the file nor its folder; folders are made when a document is written.
    EXPECT_FALSE(fs::exists(folder_ / "missing"));

    write_file(file_, "<root><my_ozu_configuration/></root>");
    auto impl = make_impl("xml-file-no-cache", file_);
    EXPECT_TRUE(impl->has_section("my_ozu_configuration"));
    EXPECT_FALSE(impl->has_section("coordinates_core_configuration"));
    // The document was not kept: a change on disk is still seen.
    write_file(file_, "<root><coordinates_core_configuration/></root>");
    EXPECT_TRUE(impl->has_section("coordinates_core_configuration"));
    // Even after three queries no document is held. Only after a load or store does has_section
    // answer from memory, as the preceding test shows with "outside".
    EXPECT_FALSE(impl->xml_node());
}

TEST_F(BackendXmlImplTest, StoreCreatesTheMissingFolderChain) {
    const fs::path deep = folder_ / "a" / "b b" / "c" / "application.xml";
    // The uncached store makes the folders itself, before it returns.
    make_impl("xml-file-no-cache", deep)->store(first_);
    EXPECT_TRUE(fs::is_regular_file(deep));

    const fs::path cached = folder_ / "d" / "e" / "log_config.xml";
    // The temporary goes at the end of this statement, and its destructor writes the file, so that
    // path has to make the folders too.
    make_impl("xml-file", cached)->store(first_);
    EXPECT_TRUE(fs::is_regular_file(cached));
}

TEST_F(BackendXmlImplTest, MalformedFileIsReportedOnLoadAndKeptAsBackupBeforeItIsReplaced) {
    // The text breaks off inside the closing tag, so parsing fails although the section's name is
    // there to be found.
    const std::string broken = "<root><my_ozu_configuration struct=\"x\"></root";
    write_file(file_, broken);
    const std::string path = file_.string();
    const std::string backup = path + ".bak";

    // On an unreadable file has_section answers false and logs nothing; the report comes only with
    // a load or store.
    const auto quiet = config_test::records_of_logger("backend_xml_impl", [&] {
        auto impl = make_impl("xml-file", file_);
        EXPECT_FALSE(impl->has_section("my_ozu_configuration"));
    });
    EXPECT_TRUE(quiet.empty());

    const auto records = config_test::records_of_logger("backend_xml_impl", [&] {
        auto impl = make_impl("xml-file", file_);
        try {
            impl->load<sample_v3>();
            ADD_FAILURE() << "load of a malformed file must fail";
        } catch (const kvo_exception<>& e) {
            EXPECT_EQ(std::string(e.what()), "backend_xml_impl::load() xml_node_ is nullptr on file: " + path +
                                                 " with section_name: my_ozu_configuration");
        }
        EXPECT_FALSE(impl->has_section("my_ozu_configuration"));
        // Works because the failed load has left an empty document that can take the section. As
        // the first call it would throw, as the end of this test shows. The cached scheme leaves
        // the broken file in place until impl goes.
        impl->store(first_);
        EXPECT_EQ(ozu_test::read_file(file_), broken);
    });
    // The failed load gives two records, one from load_document and one from load itself. The
    // third comes from the save, which runs when impl is destroyed at the end of the lambda, still
    // inside the capture.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].level, log_level::error);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves pugixml's own wording open.
    EXPECT_EQ(records[0].message.rfind(
                  "backend_xml_impl::load_document() failed to open existing file: " + path + " with description: ", 0),
              0u)
        << records[0].message;
    EXPECT_GT(records[0].message.size(), path.size() + 80);  // pugixml's description follows
    EXPECT_EQ(records[1].message, "backend_xml_impl::load() xml_node_ is nullptr on file: " + path +
                                      " with section_name: my_ozu_configuration");
    EXPECT_EQ(records[2].level, log_level::error);
    EXPECT_EQ(records[2].message, "backend_xml_impl::save_to_file() unreadable file: " + path + " kept as: " + backup);

    EXPECT_EQ(ozu_test::read_file(backup), broken);
    EXPECT_EQ(make_impl("xml-file", file_)->load<sample_v3>(), first_);

    // A second unreadable file does not overwrite the first backup.
    write_file(file_, "not xml");
    {
        auto impl = make_impl("xml-file-no-cache", file_);
        EXPECT_THROW(impl->store(first_), kvo_exception<>);  // the document could not be read
        // The store that threw must not have touched the file; only the next one replaces it.
        EXPECT_EQ(ozu_test::read_file(file_), "not xml");
        impl->store(second_);  // the empty document remains and takes the store
    }
    EXPECT_EQ(ozu_test::read_file(backup), broken);
    // The name ending in ".bak" is taken by the earlier backup, so this one gets ".bak1" and both
    // contents survive.
    EXPECT_EQ(ozu_test::read_file(path + ".bak1"), "not xml");
    EXPECT_EQ(sections_in(file_), (std::vector<std::string>{"my_ozu_configuration"}));
}

// A file that parses but is not "root" alone is as unreadable as a broken
// one: kept byte for byte, then written anew as one valid document.
TEST_F(BackendXmlImplTest, FileWithoutASingleRootElementIsKeptAsBackupAndWrittenAnew) {
    // The three texts break the rule in different ways: a root of another name, "root" twice, and
    // "root" beside another element.
    for (const std::string foreign : {std::string("<settings><my_ozu_configuration struct=\"x\"/></settings>"),
                                      std::string("<root/>\n<root/>"), std::string("<root/><extra/>")}) {
        SCOPED_TRACE(foreign);
        ozu_test::temp_dir folder;
        const fs::path file = folder / "application.xml";
        write_file(file, foreign);
        // Same order as for a broken file: the load fails with two records, the store fills the
        // empty document, and the destructor makes the backup, logs it and writes.
        const auto records = config_test::records_of_logger("backend_xml_impl", [&] {
            auto impl = make_impl("xml-file", file);
            EXPECT_FALSE(impl->has_section("my_ozu_configuration"));
            EXPECT_THROW(impl->load<sample_v3>(), kvo_exception<>);
            impl->store(first_);
        });
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0].message, "backend_xml_impl::load_document() failed to open existing file: " +
                                          file.string() + " with description: No single \"root\" element");
        EXPECT_EQ(records[2].message, "backend_xml_impl::save_to_file() unreadable file: " + file.string() +
                                          " kept as: " + file.string() + ".bak");
        EXPECT_EQ(ozu_test::read_file(file.string() + ".bak"), foreign);

        pugi::xml_document written;
        ASSERT_TRUE(written.load_file(file.c_str()));
        int top_level = 0;
        // Each comparison adds 0 or 1, and nodes other than elements add 0. The count is needed
        // because sections_in looks only inside the first "root" and would miss a second top-level
        // element.
        for (const pugi::xml_node node : written.children()) top_level += node.type() == pugi::node_element;
        EXPECT_EQ(top_level, 1);
        EXPECT_EQ(sections_in(file), (std::vector<std::string>{"my_ozu_configuration"}));
        EXPECT_EQ(make_impl("xml-file", file)->load<sample_v3>(), first_);
    }
}

TEST_F(BackendXmlImplTest, UnreadableFileIsNotReplacedWhenNoBackupCanBeMade) {
    // The backup name would exceed the file-name limit, even for root.
    const fs::path file = folder_ / (std::string(252, 'n') + ".x");
    const std::string broken = "<root>";
    // The name has 252 + 2 = 254 bytes and fits the usual limit of 255. With ".bak" it would have
    // 258, so the file can be created but its backup cannot.
    write_file(file, broken);
    auto impl = make_impl("xml-file-no-cache", file);
    // Takes the read error out of the way, so that the store below gets past loading and fails at
    // the backup.
    EXPECT_THROW(impl->load<sample_v3>(), kvo_exception<>);
    const auto records = config_test::records_of_logger("backend_xml_impl", [&] {
        try {
            impl->store(first_);
            ADD_FAILURE() << "the store must fail";
        } catch (const kvo_exception<>& e) {
            EXPECT_EQ(std::string(e.what()), "backend_xml_impl::save_to_file() failed to save file: " + file.string() +
                                                 ": the unreadable file could not be kept (File name too long)");
        }
    });
    // Just one record: the read error was logged before this capture began.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log_level::error);
    EXPECT_EQ(records[0].message, "backend_xml_impl::save_to_file() failed to save file: " + file.string() +
                                      ": the unreadable file could not be kept (File name too long)");
    // The save has to give up before it touches the file, since its content exists nowhere else.
    EXPECT_EQ(ozu_test::read_file(file), broken);
}

TEST_F(BackendXmlImplTest, EntriesThatAreNoRegularFileAreNotRead) {
    const fs::path folder_path = folder_ / "folder.xml";
    fs::create_directory(folder_path);
    const fs::path pipe_path = folder_ / "pipe.xml";
    // An ASSERT, because without the pipe the loop would test a missing file instead.
    ASSERT_EQ(::mkfifo(pipe_path.c_str(), 0600), 0);
    // Reading a pipe that nobody writes to would never end.
    for (const fs::path& path : {folder_path, pipe_path}) {
        SCOPED_TRACE(path.string());
        auto impl = make_impl("xml-file", path);
        EXPECT_FALSE(impl->has_section("my_ozu_configuration"));
        const auto records = config_test::records_of_logger(
            "backend_xml_impl", [&] { EXPECT_THROW(impl->load<sample_v3>(), kvo_exception<>); });
        // One record comes from load_document and one from load, as for a malformed file.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].message, "backend_xml_impl::load_document() failed to open existing file: " +
                                          path.string() + " with description: Error reading from file/stream");
    }
}

// A path that names a folder cannot be written, not even by root.
TEST_F(BackendXmlImplTest, FailedWritesThrowWhenUncachedAndAreLoggedWhenCached) {
    const fs::path folder_path = folder_ / "is_a_folder.xml";
    fs::create_directory(folder_path);
    // The same text is expected in the exception and in the log; it ends with the system's
    // description of the error.
    const std::string save_error =
        "backend_xml_impl::save_to_file() failed to save file: " + folder_path.string() + ": Is a directory";

    const auto uncached = config_test::records_of_logger("backend_xml_impl", [&] {
        auto impl = make_impl("xml-file-no-cache", folder_path);
        EXPECT_FALSE(impl->has_section("my_ozu_configuration"));
        EXPECT_THROW(impl->store(first_), kvo_exception<>);  // reading the folder fails first
        try {
            // The first store has used up the read error and left an empty document, so this one
            // gets as far as saving.
            impl->store(first_);
            ADD_FAILURE() << "the store must fail";
        } catch (const kvo_exception<>& e) {
            EXPECT_EQ(std::string(e.what()), save_error);
        }
    });
    // One record for each failed store: the read error, then the save error. The destructor adds
    // none for the uncached scheme.
    ASSERT_EQ(uncached.size(), 2u);
    EXPECT_EQ(uncached[1].message, save_error);

    const auto cached = config_test::records_of_logger("backend_xml_impl", [&] {
        auto impl = make_impl("xml-file", folder_path);
        EXPECT_THROW(impl->store(first_), kvo_exception<>);
        // Does not throw, because the cached store changes only the document in memory. The write
        // fails later in the destructor, which can only log it.
        impl->store(first_);
    });
    // The read error of the first store, the save error from the destructor's attempt, and the
    // destructor's critical record, which gives the whole URI and not only the path.
    ASSERT_EQ(cached.size(), 3u);
    EXPECT_EQ(cached[1].level, log_level::error);
    EXPECT_EQ(cached[1].message, save_error);
    EXPECT_EQ(cached[2].level, log_level::critical);
    EXPECT_EQ(cached[2].message, "~backend_xml_impl() failed to save to file: xml-file:" + folder_path.string());

    // Folder creation fails when an ancestor is a file.
    write_file(folder_ / "plain", "x");
    // The error from making the parent folder arrives as fs::filesystem_error and not as
    // kvo_exception, so a caller of store can meet both types.
    EXPECT_THROW(make_impl("xml-file-no-cache", folder_ / "plain" / "a.xml")->store(first_), fs::filesystem_error);
}

TEST_F(BackendXmlImplTest, StoreIntoAReadOnlyFolderFails) {
    // Permission bits do not hold root back: the store would succeed and the expectations below
    // would fail.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    const fs::path locked = folder_ / "locked";
    fs::create_directory(locked);
    // Read and search rights let the path be looked up, but no entry can be added to the folder.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const fs::path file = locked / "application.xml";

    EXPECT_THROW(make_impl("xml-file-no-cache", file)->store(first_), kvo_exception<>);
    // The temporary is destroyed inside the lambda, so its failed write is logged while the
    // capture still runs.
    const auto records =
        config_test::records_of_logger("backend_xml_impl", [&] { make_impl("xml-file", file)->store(first_); });
    // One record fewer than for the folder in the preceding test: a missing file is no read error,
    // so only the failed save is reported.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].level, log_level::critical);
    EXPECT_EQ(records[1].message, "~backend_xml_impl() failed to save to file: xml-file:" + file.string());
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
