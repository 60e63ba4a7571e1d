/*
 * Exercises a store of affine transformations between coordinate systems, element positions and
 * scalars, saved through a core_config into an XML file. Each fixture test builds a
 * coordinates_core over the shared configuration, feeds it keys made by key() and transformers
 * made by shift() or from_points(), then reads back results, log records or the file. Loading
 * happens in the core's constructor and saving in its destructor, so the persistence tests close
 * an inner block before they look at the file or build a second core. Expected values rest on the
 * order of the system keys, because lookups walk the stored positions in that order.
 */
#include "kvostd/core/coordinates_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kvostd/config/coordinates_core_configuration_v1.h"
#include "kvostd/util/kvo_exception.h"
#include "support/logged_records.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "support/thrown_text.h"

namespace {

namespace fs = std::filesystem;
namespace core = kelvora::kvostd::core;
using core::coordinates_core;
using core::element_key;
using core::scalar_key;
using core::system_key;
using kelvora::kvostd::util::coordinates_transformer;
using kelvora::kvostd::util::log_level;
using kelvora::kvostd::util::uri;
using point = coordinates_core::point_xy;

// Builds a key that is zero except for its first and last byte. The first byte decides how the
// keys of these tests sort, which several expectations depend on. The last byte defaults to 1, and
// the thread test varies it to get separate keys under the same first byte.
template <class Key>
Key key(std::uint8_t first, std::uint8_t last = 1) {
    typename Key::bytes_type bytes{};
    bytes.front() = first;
    bytes.back() = last;
    return Key(bytes);
}

// 0x10 sorts before 0x20, so entries in system_a are visited, logged and saved before those in
// system_b. Swapping the values would break the removal, file order and restored lookup
// expectations.
const system_key system_a = key<system_key>(0x10);
const system_key system_b = key<system_key>(0x20);
const element_key element_e = key<element_key>(0x30);

// Maps (x, y) to (x + 5, y - 1).
std::unique_ptr<coordinates_transformer> shift() {
    // The four linear coefficients come first and the two offsets last, so (1, 1) becomes (6, 0).
    return std::make_unique<coordinates_transformer>(std::vector<double>{1, 0, 0, 1, 5, -1});
}

// (0,0)→(10,20), (1,0)→(12,20), (0,1)→(10,23): x' = 2x + 10, y' = 3y + 20.
std::unique_ptr<coordinates_transformer> from_points(bool solved) {
    // Three source points come first, then their three images in the same order. Solved, they give
    // the coefficients 2, 0, 0, 3, 10, 20.
    auto transformer = std::make_unique<coordinates_transformer>(point{0, 0}, point{1, 0}, point{0, 1}, point{10, 20},
                                                                 point{12, 20}, point{10, 23});
    // Without calculate() the transformer holds the point pairs only, and coordinates_core then
    // treats the transformation as missing.
    if (solved) transformer->calculate();
    return transformer;
}

// Gives each test its own folder and a configuration already set up on a file in it. The order of
// the members matters: they are destroyed in reverse, so configuration goes while dir still
// exists. A core declared in a test body goes before both, so its saving destructor still finds a
// working configuration.
struct coordinates_core_test : ::testing::Test {
    // Uncached, so that the file shows every store at once.
    coordinates_core_test() { configuration.setup(uri("xml-file-no-cache:" + application_file().string())); }
    fs::path application_file() const { return dir / "application.xml"; }

    ozu_test::temp_dir dir;
    core::core_config configuration;
};

TEST_F(coordinates_core_test, TransformationsCountOnlyWhenStoredDirectlyAndSolved) {
    coordinates_core coordinates(configuration);
    // A system maps to itself unchanged although nothing has been stored yet.
    EXPECT_EQ(coordinates.transform(system_a, system_a, point{1.5, -2}), (point{1.5, -2}));
    EXPECT_TRUE(coordinates.has_transformation(system_a, system_a));

    // Only the direction b to a is stored. The reverse is not derived by inverting the matrix, so
    // asking for a to b must throw.
    coordinates.add(system_b, system_a, shift());
    EXPECT_TRUE(coordinates.has_transformation(system_b, system_a));
    EXPECT_FALSE(coordinates.has_transformation(system_a, system_b));
    EXPECT_EQ(ozu_test::thrown_text<kelvora::kvostd::util::kvo_exception<>>(
                  [&] { coordinates.transform(system_a, system_b, point{}); }),
              "Missing transformation matrix for src: " + system_a.to_string() + ", dst: " + system_b.to_string());

    // Adding an unsolved transformer is accepted without an exception, but the pair still counts
    // as missing until a solved one replaces it.
    coordinates.add(system_a, system_b, from_points(false));
    EXPECT_FALSE(coordinates.has_transformation(system_a, system_b));
    coordinates.add(system_a, system_b, from_points(true));
    ASSERT_TRUE(coordinates.has_transformation(system_a, system_b));
    // x' = 2 * 1 + 10 = 12 and y' = 3 * 1 + 20 = 23. The comparison has a tolerance because the
    // coefficients come from solving the point pairs in floating point.
    const point mapped = coordinates.transform(system_a, system_b, point{1, 1});
    EXPECT_NEAR(mapped.x, 12, 1e-9);
    EXPECT_NEAR(mapped.y, 23, 1e-9);
}

// Calls that store, transform or load must throw on a null key and log exactly one error record
// first, while the has_ queries just answer false.
TEST_F(coordinates_core_test, NullKeysAreRefusedAfterTheThrowSiteIsLogged) {
    coordinates_core coordinates(configuration);
    const system_key nil_system;
    const element_key nil_element;
    struct case_row {
        std::function<void()> call;
        const char* thrown;
    };
    // The position_for() rows with a third argument pick the storing overload and those without it
    // the loading one. The two prefix their texts with "store" and "load", so a mixed-up overload
    // would show.
    const std::vector<case_row> cases = {
        {[&] { coordinates.add(nil_system, system_a, shift()); }, "add() src scalar_key is null"},
        {[&] { coordinates.add(system_a, nil_system, shift()); }, "add() dst scalar_key is null"},
        {[&] { coordinates.transform(nil_system, system_a, {}); }, "transform() src scalar_key is null"},
        {[&] { coordinates.transform(system_a, nil_system, {}); }, "transform() dst scalar_key is null"},
        {[&] { coordinates.position_for(nil_element, system_a, {}); }, "store position_for() element key is null"},
        {[&] { coordinates.position_for(element_e, nil_system, {}); }, "store position_for() system key is null"},
        {[&] { coordinates.position_for(nil_element, system_a); }, "load position_for() element key is null"},
        {[&] { coordinates.position_for(element_e, nil_system); }, "load position_for() system key is null"},
        {[&] { coordinates.scalar(scalar_key(), 1.0); }, "store scalar() scalar_key is null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.thrown);
        std::string thrown;
        // The call runs once, inside the capture, so the exception text and the log record belong
        // to the same throw.
        const auto records = ozu_test::records_logged_while(
            "kvostd", log_level::error, [&] { thrown = ozu_test::thrown_text<std::runtime_error>(c.call); });
        EXPECT_EQ(thrown, c.thrown);
        // This has to stop the test on failure, since the next line reads records[0].
        ASSERT_EQ(records.size(), 1u);
        // rfind() with position 0 can match only at the start, so a result of 0 means that the
        // message begins with the prefix.
        EXPECT_EQ(records[0].message.rfind("Exception - ", 0), 0u) << records[0].message;
    }
    // With a real position stored for element_e in system_a, each false answer below comes from
    // the null key and not from an empty store.
    coordinates.position_for(element_e, system_a, point{1, 2});
    EXPECT_FALSE(coordinates.has_transformation(nil_system, system_a));
    EXPECT_FALSE(coordinates.has_transformation(system_a, nil_system));
    EXPECT_FALSE(coordinates.has_position_for(nil_element, system_a));
    EXPECT_FALSE(coordinates.has_position_for(element_e, nil_system));
}

// A lookup may use an entry in the wanted system itself, or an entry in another system that has a
// stored transformation into the wanted one.
TEST_F(coordinates_core_test, PositionsAreFoundDirectlyOrThroughOneStoredTransformation) {
    coordinates_core coordinates(configuration);
    const system_key stage = core::stage_setup_system_key;
    const system_key lens = key<system_key>(0x80);
    const element_key cantilever = core::cantilever_element_key;
    coordinates.position_for(cantilever, stage, point{0.1, 0.2});
    EXPECT_EQ(coordinates.position_for(cantilever, stage), (point{0.1, 0.2}));

    EXPECT_FALSE(coordinates.has_position_for(cantilever, lens));
    // This leads from lens to stage, but the position is known in stage and wanted in lens. The
    // wrong direction does not help, so the lookup still fails.
    coordinates.add(lens, stage, shift());
    EXPECT_FALSE(coordinates.has_position_for(cantilever, lens));
    EXPECT_EQ(ozu_test::thrown_text<std::runtime_error>([&] { coordinates.position_for(cantilever, lens); }),
              "cannot transform to specified system");

    // Now stage leads to lens, and the stored (0.1, 0.2) becomes (0.1 + 5, 0.2 - 1) = (5.1, -0.8).
    coordinates.add(stage, lens, shift());
    EXPECT_TRUE(coordinates.has_position_for(cantilever, lens));
    EXPECT_EQ(coordinates.position_for(cantilever, lens), (point{5.1, -0.8}));

    // The walk goes by system key: K (0x7f) comes before L (0x80) and wins
    // over the entry stored in L itself.
    const system_key k = key<system_key>(0x7f);
    const element_key other = key<element_key>(0x31);
    // The lookup in lens meets the entry in k first and returns (1 + 5, 1 - 1) = (6, 0), not the
    // stored (100, 100). The bytes 0x7f and 0x80 also pin an unsigned comparison: as signed bytes,
    // 0x80 would be -128 and sort first.
    coordinates.add(k, lens, shift());
    coordinates.position_for(other, lens, point{100, 100});
    coordinates.position_for(other, k, point{1, 1});
    EXPECT_EQ(coordinates.position_for(other, lens), (point{6, 0}));
}

TEST_F(coordinates_core_test, RemovingPositionsLogsEveryErasedEntry) {
    coordinates_core coordinates(configuration);
    const element_key kept = key<element_key>(0x31);
    coordinates.position_for(element_e, system_a, point{1, 2});
    coordinates.position_for(element_e, system_b, point{3.5, 4});
    coordinates.position_for(kept, system_a, point{5, 6});

    const std::string e = element_e.to_string();
    // Runs the body and returns the texts logged under "coordinates_core" in order, so whole
    // message lists can be compared and an extra or missing record fails too.
    const auto messages_of = [&](const std::function<void()>& body) {
        std::vector<std::string> messages;
        for (const auto& r : ozu_test::records_logged_while("coordinates_core", log_level::debug, body))
            messages.push_back(r.message);
        return messages;
    };
    // Naming a system erases that single entry. The request is logged first, then the erased entry
    // with its position.
    EXPECT_EQ(messages_of([&] { coordinates.remove_position_for(element_e, system_b); }),
              (std::vector<std::string>{
                  "remove_position_for() element_key: " + e + ";  system_key: " + system_b.to_string() + ":  ",
                  "remove_position_for() erase: element_key: " + e + ";  system_key: " + system_b.to_string() +
                      ":  pos: 3.5, 4"}));
    EXPECT_TRUE(coordinates.has_position_for(element_e, system_a));
    EXPECT_FALSE(coordinates.has_position_for(element_e, system_b));

    // Put back so that the next removal has two entries to find.
    coordinates.position_for(element_e, system_b, point{3.5, 4});
    // A null system key is no error here: it stands for every system and erases all positions of
    // the element, in system key order. The entry of the other element must stay.
    EXPECT_EQ(messages_of([&] { coordinates.remove_position_for(element_e, system_key()); }),
              (std::vector<std::string>{
                  "remove_position_for() element_key: " + e + ";  system_key: " + system_key().to_string() + ":  ",
                  "remove_position_for() erase: element_key: " + e + ";  system_key: " + system_a.to_string() +
                      ":  pos: 1, 2",
                  "remove_position_for() erase: element_key: " + e + ";  system_key: " + system_b.to_string() +
                      ":  pos: 3.5, 4"}));
    EXPECT_FALSE(coordinates.has_position_for(element_e, system_a));
    EXPECT_FALSE(coordinates.has_position_for(element_e, system_b));
    EXPECT_TRUE(coordinates.has_position_for(kept, system_a));

    const std::string pair = system_a.to_string() + "," + system_b.to_string();
    // The first add for a pair reports that the key was not found, even though the transformer is
    // unsolved.
    EXPECT_EQ(messages_of([&] { coordinates.add(system_a, system_b, from_points(false)); }),
              (std::vector<std::string>{"add() key: " + pair, "add() NOT FOUND key"}));
    // The unsolved entry did take its place in the map, so the second add finds the key and
    // replaces the entry with a usable one.
    EXPECT_EQ(messages_of([&] { coordinates.add(system_a, system_b, shift()); }),
              (std::vector<std::string>{"add() key: " + pair, "add() FOUND key: " + pair}));
    EXPECT_TRUE(coordinates.has_transformation(system_a, system_b));
}

// Entries go in out of order, so that the file can show that the order comes from the maps.
// Positions are sorted by system and then by element: both entries in system_a precede the one in
// system_b.
TEST_F(coordinates_core_test, ContentSurvivesTheCoreInMapOrder) {
    const system_key lens = key<system_key>(0x80);
    const scalar_key factor = key<scalar_key>(0x40);
    {
        // The end of this block destroys the core, which is what writes the content read below.
        coordinates_core coordinates(configuration);
        coordinates.add(system_b, system_a, shift());
        coordinates.add(system_a, system_b, from_points(true));
        // Unsolved: it does not count now, nor after a restart.
        coordinates.add(system_a, lens, from_points(false));
        coordinates.position_for(element_e, system_b, point{3, 4});
        coordinates.position_for(element_e, system_a, point{1, 2});
        coordinates.position_for(core::cantilever_element_key, system_a, point{-0.5, 0.25});
        coordinates.scalar(factor, 0.125);
    }
    const std::string text = ozu_test::read_file(application_file());
    // Marks where the previous match ended. Searching on from there checks the order of the pieces
    // as well as their presence.
    std::size_t at = 0;
    for (const std::string& expected : std::vector<std::string>{
             "struct=\"struct kelvora::kvostd::core::coordinates_core_configuration_v1\"", "<systems>",
          "<src>" + system_a.to_string(), "<dst>" + system_b.to_string(), "<matrix>", "<element>2</element>",
          "<element>0</element>", "<element>0</element>", "<element>3</element>", "<element>10</element>",
          "<element>20</element>", "<src>" + system_b.to_string(), "<elements>", "<sys>" + system_a.to_string(),
          "<key>" + element_e.to_string(), "<sys>" + system_a.to_string(),
          "<key>" + core::cantilever_element_key.to_string(), "<sys>" + system_b.to_string(), "<scalars>",
          "<key>" + factor.to_string(), "<value>0.125</value>"}) {
        const auto found = text.find(expected, at);
        ASSERT_NE(found, std::string::npos) << expected << " after " << at << " in\n" << text;
        // Stepping past the whole match makes the two equal "<element>0</element>" entries of the
        // matrix match two separate places.
        at = found + expected.size();
    }
    // The unsolved transformation is the only entry that mentions lens, so its key must not occur
    // anywhere in the file.
    EXPECT_EQ(text.find(lens.to_string()), std::string::npos);

    // A second core on the same configuration stands for a restart and has to get its content from
    // what the first one saved.
    coordinates_core restored(configuration);
    EXPECT_EQ(restored.transform(system_b, system_a, point{1, 1}), (point{6, 0}));
    const point mapped = restored.transform(system_a, system_b, point{1, 1});
    EXPECT_NEAR(mapped.x, 12, 1e-9);
    EXPECT_NEAR(mapped.y, 23, 1e-9);
    EXPECT_FALSE(restored.has_transformation(system_a, lens));
    EXPECT_EQ(restored.position_for(element_e, system_a), (point{1, 2}));
    // The entry in A comes first in the walk and maps into B.
    const point walked = restored.position_for(element_e, system_b);
    // The stored (1, 2) in system_a maps to 2 * 1 + 10 = 12 and 3 * 2 + 20 = 26, so the (3, 4)
    // stored in system_b itself is not returned.
    EXPECT_NEAR(walked.x, 12, 1e-9);
    EXPECT_NEAR(walked.y, 26, 1e-9);
    EXPECT_EQ(restored.position_for(core::cantilever_element_key, system_a), (point{-0.5, 0.25}));
}

TEST_F(coordinates_core_test, WithoutASectionTheCoreStartsEmptyAndCreatesIt) {
    {
        coordinates_core coordinates(configuration);
        EXPECT_FALSE(coordinates.has_position_for(core::cantilever_element_key, core::stage_setup_system_key));
        // Construction alone must not create the section; it appears when the core is destroyed,
        // even though nothing was added.
        EXPECT_FALSE(configuration.has_section<core::coordinates_core_configuration_v1>());
    }
    EXPECT_TRUE(configuration.has_section<core::coordinates_core_configuration_v1>());
    EXPECT_EQ(configuration.load<core::coordinates_core_configuration_v1>(), core::coordinates_core_configuration_v1{});
}

// A section that can't be read must make the constructor throw and must leave the file byte for
// byte as it was. These cases bring their own prewritten files and so do without the fixture.
TEST(coordinates_core_files_test, MalformedRecordsFailTheConstructionAndLeaveTheFile) {
    const std::string tag = "struct=\"struct kelvora::kvostd::core::coordinates_core_configuration_v1\"";
    const std::string a = system_a.to_string();
    struct case_row {
        const char* name;
        std::string section;
        std::string thrown;
    };
    // The first section lacks one of its three parts. The second is complete, but its matrix has
    // five elements, which shows only when the coefficients are handed to the transformation.
    const std::vector<case_row> cases = {
        {"no scalars", "<systems/><elements/>",
         "Missing key \"scalars\" in XML Object : coordinates_core_configuration"},
        {"five coefficients",
         "<systems><element><src>" + a + "</src><dst>" + system_b.to_string() +
             "</dst><matrix><element>1</element><element>0</element><element>0</element><element>1</element>"
             "<element>5</element></matrix></element></systems><elements/><scalars/>",
         "affine_transformation_2d::set_transformation_matrix() needs 6 coefficients"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ozu_test::temp_dir dir;
        const fs::path file = dir / "application.xml";
        // The temporary stream is destroyed at the end of this statement, so the file is closed
        // and complete before it is read back.
        std::ofstream(file) << "<?xml version=\"1.0\"?>\n<root><coordinates_core_configuration " << tag << ">"
                            << c.section << "</coordinates_core_configuration></root>\n";
        const std::string before = ozu_test::read_file(file);
        {
            core::core_config configuration;
            configuration.setup(uri("xml-file:" + file.string()));
            // An object whose constructor throws gets no destructor call, so the saving destructor
            // can't replace the unreadable section with an empty one. The comparison waits until
            // configuration is gone too, to catch a late write.
            EXPECT_EQ(ozu_test::thrown_text([&] { coordinates_core coordinates(configuration); }), c.thrown);
        }
        EXPECT_EQ(ozu_test::read_file(file), before);
    }
}

TEST(coordinates_core_files_test, AFailedSaveIsLoggedNotThrown) {
    ozu_test::temp_dir dir;
    core::core_config configuration;
    // Written at every store, below a plain file.
    std::ofstream(dir / "blocker") << "not a folder";
    // The path uses the plain file "blocker" as a folder, so application.xml can't be created
    // there.
    configuration.setup(uri("xml-file-no-cache:" + (dir / "blocker" / "application.xml").string()));
    // The core lives and dies inside the capture, because the failing save happens in its
    // destructor. An exception must not leave that destructor, so the log record is the only trace
    // of the failure.
    const auto records = ozu_test::records_logged_while("coordinates_core", log_level::error, [&] {
        coordinates_core coordinates(configuration);
        coordinates.scalar(key<scalar_key>(1), 1);
    });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message.rfind("~coordinates_core() failed to save data: ", 0), 0u) << records[0].message;
    // A message longer than its prefix means that a reason was appended.
    EXPECT_GT(records[0].message.size(), std::string("~coordinates_core() failed to save data: ").size());
}

// Four threads change and read the same core at once. Each has its own element, target system and
// scalar key, so every lookup has one right answer whatever the interleaving, while the underlying
// maps are shared.
TEST_F(coordinates_core_test, ThreadsAddReadAndRemoveAtOnce) {
    coordinates_core coordinates(configuration);
    // Stored before the threads start and left alone by them, as each of their lookups in system_b
    // depends on it.
    coordinates.add(system_a, system_b, shift());
    std::atomic<bool> failed = false;
    std::vector<std::thread> threads;
    for (std::uint8_t t = 1; t <= 4; ++t) {
        threads.emplace_back([&, t] {
            const element_key mine = key<element_key>(0x50, t);
            for (int i = 0; i < 300; ++i) {
                // Writes to the transformation map while other threads may be walking through it
                // in position_for().
                coordinates.add(system_b, key<system_key>(0x60, t), shift());
                coordinates.position_for(mine, system_a, point{double(i), 0});
                // The element is stored in system_a only, so this goes through the shared
                // transformation: for i = 7, (7, 0) becomes (12, -1).
                if (coordinates.position_for(mine, system_b) != (point{i + 5.0, -1})) failed = true;
                coordinates.scalar(key<scalar_key>(0x70, t), i);
                // The null system key clears all positions of this thread's element and must leave
                // those of the other threads alone.
                coordinates.remove_position_for(mine, system_key());
                if (coordinates.has_position_for(mine, system_a)) failed = true;
            }
        });
    }
    // All threads must have finished before the flag is judged and before the core they refer to
    // is destroyed.
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(failed);
}

}  // namespace
