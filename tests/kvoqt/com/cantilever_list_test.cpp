// The cantilever list accessor against the simulated controller.

#include "kvoqt/com/cantilever_list.h"

#include <gtest/gtest.h>

#include <boost/uuid/string_generator.hpp>

#include <array>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "com_test_server.h"
#include "sim_connection.h"
#include "simulator/controller.h"
#include "support/decimal_comma_locale.h"
#include "support/logged_records.h"

namespace {

using ozu_test::messages;

using kelvora::kvoqt::com::cantilever_list;
using kelvora::kvostd::controller::cantilever_type;
using kelvora::kvostd::util::log_level;
namespace sim = kelvora::simulator::instrument;

// The logger whose records are captured below. Records of other loggers do not enter these
// comparisons.
const char* const logger = "com::cantilever_list";

// Properties 0 to 9, each of its own value; 7 is the shape.
sim::cantilever_entry tip_a(const QString& guid = QStringLiteral("01020304-0506-0708-090a-0b0c0d0e0f10")) {
    // By index the values are length, width, spring constant, resonance frequency and Q factor in
    // air, the same two in liquid, shape, tip half angle and tip radius. Because they differ, two
    // swapped indices show up as a wrong field.
    return {guid, QStringLiteral("Tip A"), QStringLiteral("Maker"),
            std::array<double, 10>{0.000125, 3.5e-05, 0.2, 13.0, 14.0, 15.0, 16.0, 2.0, 20.0, 1e-08}};
}

// The list: a first entry, then `entry` at index 1.
void install(ozu_test::sim_connection& connection, const sim::cantilever_entry& entry) {
    // The first entry differs from the usual second one in identifier and name, so a read that
    // ignored its index would be noticed.
    sim::cantilever_entry first = tip_a(QStringLiteral("ffffffff-0000-4000-8000-000000000001"));
    first.name = QStringLiteral("first");
    connection.server->calibration().set_cantilevers({first, entry});
}

// The line gives the shape as a number and leaves out resonance frequencies and Q factors. Two
// spaces follow the id.
const std::string tip_a_line =
    "do_cantilever_by_id id 1  uuid:01020304-0506-0708-090a-0b0c0d0e0f10 name: Tip A manufacturer: Maker "
    "spring_constant_: 0.2 length_: 0.000125 width_: 3.5e-05 shape_: 2 tip_half_angle_: 20 tip_radius_: 1e-08";

// Reading one record takes thirteen controller calls, which run as a single task on the COM
// thread. The parts below check the field mapping, the calls themselves, that other threads cannot
// get between them, and the log line.
TEST(cantilever_list, a_record_is_read_in_one_access_and_its_fields_land_where_they_belong) {
    ozu_test::sim_connection connection;
    install(connection, tip_a());
    cantilever_list accessor(&connection.client);
    connection.client.start();
    // Drops what connecting recorded, so that the call list below starts with the record's first
    // read.
    connection.server->calls().clear();

    cantilever_type read;
    const auto debug =
        ozu_test::records_logged_while(logger, log_level::debug, [&] { read = accessor.cantilever_by_id(1); });

    cantilever_type expected;
    expected.uuid = boost::uuids::uuid{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
    expected.name = "Tip A";
    expected.manufacturer = "Maker";
    expected.spring_constant_ = 0.2;
    expected.length_ = 0.000125;
    expected.width_ = 3.5e-05;
    expected.shape_ = cantilever_type::shape_type::shape_2;
    expected.tip_half_angle_ = 20.0;
    expected.tip_radius_ = 1e-08;
    expected.resonance_frequency_air_ = 13.0;
    expected.q_factor_air_ = 14.0;
    expected.resonance_frequency_liquid_ = 15.0;
    expected.q_factor_liquid_ = 16.0;
    EXPECT_EQ(read, expected);
    // None of the ten properties supplies the vacuum values, so they keep their initial 0.
    EXPECT_EQ(read.resonance_frequency_vacuum_, 0.0);
    EXPECT_EQ(read.q_factor_vacuum_, 0.0);
    EXPECT_EQ(messages(debug), std::vector<std::string>{tip_a_line});

    // Thirteen calls on the COM thread, the index as an int first.
    const auto calls = connection.calls_to("CantileverList");
    std::vector<QString> members;
    std::vector<QVariantList> arguments;
    for (const auto& c : calls) {
        members.push_back(c.member);
        arguments.push_back(c.arguments);
        EXPECT_EQ(c.argument_types.front(), "int");
        EXPECT_FALSE(c.error.has_value());
        EXPECT_EQ(c.thread, connection.com_thread());
    }
    const std::vector<QString> expected_members{"GUID",     "name",     "Manufacturer", "Property", "Property",
                                                "Property", "Property", "Property",     "Property", "Property",
                                                "Property", "Property", "Property"};
    EXPECT_EQ(members, expected_members);
    std::vector<QVariantList> expected_arguments{{1}, {1}, {1}};
    // The order in which the properties are read, which is not their numeric order: spring
    // constant, length, width, shape, half angle, radius, then Q factor before resonance frequency
    // for air and again for liquid. Changing the read order in the accessor breaks this comparison
    // even if the fields stay right.
    for (int n : {2, 0, 1, 7, 8, 9, 4, 3, 6, 5}) expected_arguments.push_back({1, n});
    EXPECT_EQ(arguments, expected_arguments);

    // No call of another thread comes between the reads of one record.
    connection.server->calls().clear();
    std::atomic<bool> done{false};
    std::atomic<int> counted{0};
    std::thread counter([&] {
        while (!done) {
            accessor.count();
            ++counted;
        }
    });
    // Reading starts once the other thread has completed a count, so the two really compete for
    // the COM thread.
    ASSERT_TRUE(ozu_test::eventually([&] { return counted > 0; }));
    for (int i = 0; i < 20; ++i) accessor.cantilever_by_id(1);
    done = true;
    counter.join();
    const auto mixed = connection.calls_to("CantileverList");
    int records = 0;
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        // GUID is the first read of a record and marks where one begins. Entries skipped here are
        // counts or the remaining reads of a record already checked.
        if (mixed[i].member != "GUID") continue;
        ++records;
        // A record cut short at the end of the list would otherwise be read past its end.
        ASSERT_LE(i + 13, mixed.size());
        for (std::size_t k = 1; k < 13; ++k) EXPECT_EQ(mixed[i + k].member, expected_members[k]);
    }
    // Without this, the loop would also pass if it had found no record at all.
    EXPECT_EQ(records, 20);

    // The log line does not follow the process locale.
    {
        // Under such a locale, locale-dependent formatting would write 0.2 as 0,2. The guard lives
        // in this block, so the locale change is confined to it.
        OZU_WITH_DECIMAL_COMMA_LOCALE(guard);
        const auto again =
            ozu_test::records_logged_while(logger, log_level::debug, [&] { accessor.cantilever_by_id(1); });
        EXPECT_EQ(messages(again), std::vector<std::string>{tip_a_line});
    }
    connection.client.stop();
}

TEST(cantilever_list, shape_numbers_and_identifier_forms) {
    struct entry_case {
        const char* name;
        QString guid;
        double shape;
        cantilever_type::shape_type expected_shape;
    };
    const QString bare = QStringLiteral("01020304-0506-0708-090a-0b0c0d0e0f10");
    const std::vector<entry_case> cases{
        {"shape 2", bare, 2.0, cantilever_type::shape_type::shape_2},
        {"shape 1", bare, 1.0, cantilever_type::shape_type::shape_1},
        {"shape 0", bare, 0.0, cantilever_type::shape_type::shape_0},
        {"shape 3", bare, 3.0, cantilever_type::shape_type::shape_0},
        {"shape 1.5", bare, 1.5, cantilever_type::shape_type::shape_0},
        {"braces", "{" + bare + "}", 2.0, cantilever_type::shape_type::shape_2},
        {"upper case", bare.toUpper(), 2.0, cantilever_type::shape_type::shape_2},
    };
    ozu_test::sim_connection connection;
    cantilever_list accessor(&connection.client);
    connection.client.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::cantilever_entry entry = tip_a(c.guid);
        // Property 7 is the shape, and the remaining properties stay those of the standard entry.
        entry.properties[7] = c.shape;
        install(connection, entry);
        const cantilever_type read = accessor.cantilever_by_id(1);
        EXPECT_EQ(read.shape_, c.expected_shape);
        // The expected value is parsed from the bare form in each case, so braces and upper case
        // must lead to the same identifier.
        EXPECT_EQ(read.uuid, boost::uuids::string_generator()(bare.toStdString()));
    }

    // A garbled identifier reaches the caller; nothing is logged, and the
    // COM thread goes on.
    install(connection, tip_a(QStringLiteral("01020304-0506-0708-090a-0b0c0d0e0fzz")));
    // The identifier ends in `zz`, which is not hexadecimal. The parser's exception is carried
    // from the COM thread to the calling thread with its message unchanged.
    const auto logged = ozu_test::everything_logged_while([&] {
        try {
            accessor.cantilever_by_id(1);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "invalid uuid string");
        }
    });
    EXPECT_TRUE(logged.empty());
    // A following read succeeds, which shows that the exception did not end the COM thread.
    EXPECT_EQ(accessor.cantilever_by_id(0).name, "first");
    connection.client.stop();
}

TEST(cantilever_list, count_is_the_lists_and_never_negative) {
    ozu_test::sim_connection connection;
    cantilever_list accessor(&connection.client);

    // Disconnected: no list and the initial record, logged as it is.
    cantilever_type read;
    // The record is logged even though no controller was asked: id 3 appears with a zero
    // identifier, empty texts and zero numbers.
    const auto debug = ozu_test::records_logged_while(logger, log_level::debug, [&] {
        EXPECT_EQ(accessor.count(), 0u);
        read = accessor.cantilever_by_id(3);
    });
    EXPECT_EQ(read, cantilever_type{});
    EXPECT_EQ(messages(debug),
              std::vector<std::string>{"do_cantilever_by_id id 3  uuid:00000000-0000-0000-0000-000000000000 name:  "
                                       "manufacturer:  spring_constant_: 0 length_: 0 width_: 0 shape_: 0 "
                                       "tip_half_angle_: 0 tip_radius_: 0"});
    EXPECT_TRUE(connection.server->calls().entries().empty());

    connection.client.start();
    EXPECT_EQ(accessor.count(), sim::default_cantilever_list().size());
    install(connection, tip_a());
    EXPECT_EQ(accessor.count(), 2u);

    connection.server->faults().script_answers("CantileverList", "Count", {-3});
    // Starts at 1 so that the 0 expected below can come from the call alone. Converted directly to
    // this unsigned type, -3 would become 18446744073709551613.
    std::uint64_t count = 1;
    const auto warnings = ozu_test::records_logged_while(logger, log_level::warning, [&] { count = accessor.count(); });
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(messages(warnings), std::vector<std::string>{"do_count() negative count -3 read as 0"});
    connection.client.stop();
}

}  // namespace
