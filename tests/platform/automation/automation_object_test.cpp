/*
 * Drives automation_object against a scripted in-memory server and checks the value that comes
 * back, the exception signal, the log lines and the reference count. The table from accesses()
 * puts every kind of read, write and call through the same rules: on a null object, on a failing
 * server and from a foreign thread, each yields the default of its type. The other tests cover
 * conversion of server values, dynamicCall(), in-out arguments, ownership of references and
 * creation through the server registry. Each scripted server is a local declared before its
 * object, so that the object can still release it when it goes.
 */
#include "platform/automation/automation_object.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "automation_test_object.h"
#include "kvostd/config/config_log_capture.h"
#include "platform/automation/apartment.h"
#include "platform/automation/server_registry.h"
#include "support/scripted_dispatch.h"

namespace {

using namespace kelvora::platform::automation;
using automation_test::open_object;
using automation_test::reported_exception;
using ozu_test::scripted_dispatch;
using call_kind = scripted_dispatch::call_kind;

// An object on `server` that owns the one reference it holds.
std::unique_ptr<open_object> object_on(scripted_dispatch& server) {
    server.add_ref();  // the reference a property read would hand out
    auto object = std::make_unique<open_object>(&server);
    // The constructor has taken a reference of its own, so the count is 2 here. Giving one back
    // leaves the object as the sole holder, and destroying it brings the server to 0.
    object->internalRelease();
    return object;
}

// Every kind of access, so that each rule is checked for all of them.
struct access {
    const char* what;
    // Returns the result wrapped in a QVariant, or an invalid QVariant for an access without a
    // result; default_like() relies on that difference.
    std::function<QVariant(open_object&)> run;
    call_kind kind;
    // The bare name the server sees, such as "Status" for the call "Status()". The error test keys
    // its scripted failure on it, so it has to match the name used in `run`.
    QString member;
};
const std::vector<access>& accesses() {
    // Static, so that the returned reference stays valid and the table is built once.
    static const std::vector<access> all = {
        {"int read", [](open_object& o) { return QVariant(o.read_property<int>("Count")); }, call_kind::get, "Count"},
        {"double read", [](open_object& o) { return QVariant(o.read_property<double>("Speed")); }, call_kind::get,
         "Speed"},
        {"bool read", [](open_object& o) { return QVariant(o.read_property<bool>("IsMoving")); }, call_kind::get,
         "IsMoving"},
        {"text read", [](open_object& o) { return QVariant(o.read_property<QString>("Name")); }, call_kind::get,
         "Name"},
        {"sub-object read",
         [](open_object& o) { return QVariant::fromValue(o.read_property<dispatch_interface*>("Approach")); },
         call_kind::get, "Approach"},
        {"write",
         [](open_object& o) {
             o.write_property("Speed", QVariant(2.5));
             return QVariant();
         },
         call_kind::put, "Speed"},
        {"method with result", [](open_object& o) { return QVariant(o.call_method<int>("Status")); }, call_kind::invoke,
         "Status"},
        {"method without result",
         [](open_object& o) {
             o.call_method<void>("Stop");
             return QVariant();
         },
         call_kind::invoke, "Stop"},
        {"dynamic call", [](open_object& o) { return o.dynamicCall("Status()"); }, call_kind::invoke, "Status"},
    };
    return all;
}

// The default of the type an access yields (invalid for none): what it
// gives when it does not reach the server.
QVariant default_like(const QVariant& yielded) {
    // A null copy pointer makes QVariant build the default value of the given type: a yielded int
    // 4 gives int 0 here. Comparing a result with this therefore checks its value but not its
    // type.
    return yielded.isValid() ? QVariant(yielded.userType(), nullptr) : QVariant();
}

TEST(automation_object, a_null_object_yields_defaults_and_reports_nothing) {
    open_object object;
    std::vector<reported_exception> reported;
    automation_test::record_exceptions(object, reported);
    EXPECT_TRUE(object.isNull());
    for (const auto& a : accesses()) {
        const QVariant yielded = a.run(object);
        EXPECT_EQ(yielded, default_like(yielded)) << a.what;
    }
    // The loop takes the type from the result itself; these three reads pin down type and value
    // together.
    EXPECT_EQ(object.read_property<int>("Count"), 0);
    EXPECT_EQ(object.read_property<QString>("Name"), QString());
    EXPECT_EQ(object.read_property<dispatch_interface*>("Approach"), nullptr);
    EXPECT_TRUE(reported.empty());
}

TEST(automation_object, a_server_error_is_reported_once_and_yields_the_default) {
    for (const auto& a : accesses()) {
        scripted_dispatch server;
        // Every property and result is different from its type's default, so a server value that
        // slipped through after a failure would be noticed.
        server.properties = {{"Count", 4}, {"Speed", 1.5}, {"IsMoving", true}, {"Name", "x"}};
        server.results = {{"Status", 3}};
        // Only the member of this access fails, and its four fields must come out of the signal
        // unchanged.
        server.failures[a.member] = {-5, "controller", "busy", "help.chm"};
        auto object = object_on(server);
        std::vector<reported_exception> reported;
        automation_test::record_exceptions(*object, reported);

        QVariant yielded;
        // Captures just the lines the "automation" logger writes during the access, so one failure
        // can be matched with exactly one line.
        auto lines = config_test::records_of_logger("automation", [&] { yielded = a.run(*object); });

        EXPECT_EQ(yielded, default_like(yielded)) << a.what;
        ASSERT_EQ(reported.size(), 1u) << a.what;
        EXPECT_EQ(reported[0].code, -5);
        EXPECT_EQ(reported[0].source, "controller");
        EXPECT_EQ(reported[0].description, "busy");
        EXPECT_EQ(reported[0].help, "help.chm");
        ASSERT_EQ(lines.size(), 1u) << a.what;
        EXPECT_EQ(lines[0].level, kelvora::kvostd::util::log_level::debug);
        EXPECT_NE(lines[0].message.find("busy"), std::string::npos) << lines[0].message;
    }
}

TEST(automation_object, a_call_from_another_thread_never_reaches_the_server) {
    for (const auto& a : accesses()) {
        scripted_dispatch server;
        server.properties = {{"Count", 4}, {"Speed", 1.5}, {"IsMoving", true}, {"Name", "x"}};
        server.results = {{"Status", 3}};
        auto object = object_on(server);
        std::vector<reported_exception> reported;
        automation_test::record_exceptions(*object, reported);

        QVariant yielded;
        // The recorder is connected directly, so it fills `reported` on this thread. Joining
        // before the checks is what makes both `reported` and `yielded` readable without a lock.
        std::thread([&] { yielded = a.run(*object); }).join();

        EXPECT_EQ(yielded, default_like(yielded)) << a.what;
        // The default alone would not prove that the server was spared; the empty call list does.
        EXPECT_TRUE(server.calls().empty()) << a.what;
        ASSERT_EQ(reported.size(), 1u) << a.what;
        EXPECT_EQ(reported[0].code, error_code::wrong_thread);
    }
}

TEST(automation_object, server_values_are_taken_as_the_member_type) {
    struct case_ {
        const char* what;
        QVariant server_value;
        std::function<QVariant(open_object&)> read;
        QVariant expected;
        // True where the server's value cannot be taken as the requested type: the read then
        // yields the default and reports type_mismatch once.
        bool mismatch;
    } cases[] = {
        {"int as int", QVariant(7), [](open_object& o) { return QVariant(o.read_property<int>("P")); }, QVariant(7),
         false},
        {"wider integer as int", QVariant(qlonglong(7)),
         [](open_object& o) { return QVariant(o.read_property<int>("P")); }, QVariant(7), false},
        {"float as double", QVariant(2.5f), [](open_object& o) { return QVariant(o.read_property<double>("P")); },
         QVariant(2.5), false},
        {"text that is no number as int", QVariant("abc"),
         [](open_object& o) { return QVariant(o.read_property<int>("P")); }, QVariant(0), true},
        {"nothing as int", QVariant(), [](open_object& o) { return QVariant(o.read_property<int>("P")); }, QVariant(0),
         true},
        {"number as sub-object", QVariant(5),
         [](open_object& o) { return QVariant::fromValue(o.read_property<dispatch_interface*>("P")); },
         QVariant::fromValue(static_cast<dispatch_interface*>(nullptr)), true},
        {"list as variant", QVariant(QVariantList{1, "a"}),
         [](open_object& o) { return o.read_property<QVariant>("P"); }, QVariant(QVariantList{1, "a"}), false},
    };
    for (const auto& c : cases) {
        scripted_dispatch server;
        // The properties of all cases share the name "P", which is the name each `read` asks for.
        server.properties["P"] = c.server_value;
        auto object = object_on(server);
        std::vector<reported_exception> reported;
        automation_test::record_exceptions(*object, reported);

        const QVariant read = c.read(*object);
        // QVariant's == may convert between number types, so a long long 7 could pass for an int
        // 7; the type is compared separately.
        EXPECT_EQ(read.userType(), c.expected.userType()) << c.what;
        EXPECT_EQ(read, c.expected) << c.what;
        ASSERT_EQ(reported.size(), c.mismatch ? 1u : 0u) << c.what;
        if (c.mismatch) {
            EXPECT_EQ(reported[0].code, error_code::type_mismatch) << c.what;
        }
    }
}

TEST(automation_object, dynamic_call_reads_writes_and_invokes_by_name) {
    scripted_dispatch server;
    server.properties["ApproachSpeed"] = 1.0;
    server.results["Status"] = 3;
    auto object = object_on(server);

    // The form of the name selects the access. Parentheses mean an invocation; a bare name is a
    // read without arguments and a write with one.
    EXPECT_EQ(object->dynamicCall("Status()"), QVariant(3));
    // No result is scripted for this method, so the call succeeds with an invalid QVariant.
    EXPECT_EQ(object->dynamicCall("ForceApproachStatus(int)", {7}), QVariant());
    EXPECT_EQ(object->dynamicCall("ApproachSpeed"), QVariant(1.0));
    object->dynamicCall("ApproachSpeed", {2.5});

    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].kind, call_kind::invoke);
    EXPECT_EQ(calls[0].name, "Status");
    EXPECT_TRUE(calls[0].arguments.isEmpty());
    // The "(int)" of the prototype is stripped before the name reaches the server.
    EXPECT_EQ(calls[1].name, "ForceApproachStatus");
    EXPECT_EQ(calls[1].arguments, QVariantList{7});
    EXPECT_EQ(calls[2].kind, call_kind::get);
    EXPECT_EQ(calls[3].kind, call_kind::put);
    EXPECT_EQ(calls[3].arguments, QVariantList{2.5});
    // The write arrived in the scripted property, which held 1.0 before.
    EXPECT_EQ(server.properties["ApproachSpeed"], QVariant(2.5));
}

TEST(automation_object, reference_parameters_take_the_server_values_back) {
    scripted_dispatch server;
    // Changes the arguments in place, as a method with reference parameters does: "Swap" turns
    // 1.25 into 2.5 and the empty text into "done".
    server.on_invoke = [](const QString& name, QVariantList& arguments) {
        if (name == "Swap") {
            arguments[0] = arguments[0].toDouble() * 2;
            arguments[1] = QStringLiteral("done");
        } else {
            arguments.append(1);  // a server that breaks the call's shape
        }
    };
    auto object = object_on(server);
    std::vector<reported_exception> reported;
    automation_test::record_exceptions(*object, reported);

    QVariantList arguments{1.25, QString()};
    // Has to succeed before the list is read, since the server's values are in `arguments` only
    // after a successful call.
    ASSERT_TRUE(object->call_method_in_out("Swap", arguments));
    double value = 0;
    QString text;
    // The second half of an in-out call: each list entry is converted into the caller's typed
    // variable, here a double and a QString.
    object->take_back("Swap", arguments[0], value);
    object->take_back("Swap", arguments[1], text);
    EXPECT_EQ(value, 2.5);
    EXPECT_EQ(text, "done");
    EXPECT_TRUE(reported.empty());

    QVariantList kept{1};
    // The server answers a call made with one argument with two. The whole answer is refused: the
    // call returns false, the caller's list keeps its single 1, and the error is reported.
    EXPECT_FALSE(object->call_method_in_out("Grow", kept));
    EXPECT_EQ(kept, QVariantList{1});
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].code, error_code::bad_parameter_count);
}

TEST(automation_object, holds_exactly_the_references_it_takes) {
    struct case_ {
        const char* what;
        int internal_releases;
        bool clear_first;
        // Both expected counts include the caller's reference. In the first row that is 1 for the
        // caller plus 1 for the object while it lives, then 1 once it is destroyed.
        long while_alive;
        long after;
    } cases[] = {
        {"caller keeps its reference", 0, false, 2, 1},
        {"reference handed over", 1, false, 1, 0},
        {"handed over twice", 2, false, 1, 0},
        {"cleared before destruction", 1, true, 0, 0},
    };
    for (const auto& c : cases) {
        scripted_dispatch server;
        server.add_ref();  // the caller's reference
        long alive = -1;
        {
            open_object object(&server);
            // Only the first call gives a reference back. In the "handed over twice" row the
            // second one must do nothing, or the count would fall to 0 while the object still
            // points to the server.
            for (int i = 0; i < c.internal_releases; ++i) object.internalRelease();
            if (c.clear_first) {
                // Gives up the last reference early, so the destructor has nothing left to
                // release.
                object.clear();
                EXPECT_TRUE(object.isNull()) << c.what;
            }
            // Sampled inside the block, because the destructor at its end drops the object's
            // reference.
            alive = server.references();
        }
        EXPECT_EQ(alive, c.while_alive) << c.what;
        EXPECT_EQ(server.references(), c.after) << c.what;
        // The count alone could hide an extra release, so the server also records any release made
        // with none outstanding.
        EXPECT_FALSE(server.released_without_reference()) << c.what;
    }
    // A null interface takes nothing and releases nothing.
    open_object on_null(static_cast<dispatch_interface*>(nullptr));
    on_null.internalRelease();
    EXPECT_TRUE(on_null.isNull());
}

TEST(automation_object, set_control_creates_through_the_registry_inside_an_apartment) {
    const QString clsid = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
    struct case_ {
        const char* what;
        bool apartment;
        bool registered;
        bool factory_creates;
        const char* warning;  // null: the object is created
    } cases[] = {
        {"created", true, true, true, nullptr},
        {"no apartment", false, true, true, "setControl() apartment not initialised on this thread"},
        {"no server", true, false, true,
         "setControl() no server registered for {11111111-2222-3333-4444-555555555555}"},
        {"factory fails", true, true, false,
         "setControl() the server for {11111111-2222-3333-4444-555555555555} created no object"},
    };
    for (const auto& c : cases) {
        scripted_dispatch server;
        std::optional<scoped_server_registration> registration;
        if (c.registered)
            registration.emplace(clsid.toUpper(), [&server, &c]() -> dispatch_interface* {
                if (!c.factory_creates) return nullptr;
                // The factory hands out a reference together with the pointer. The object takes
                // that one over without adding its own, which is why the count is 1 and not 2
                // while it lives.
                server.add_ref();
                return &server;
            });
        bool null = false;
        QString control;
        long references = -1;
        std::vector<ozu_test::log_record> lines;
        // A new thread begins without an apartment, so the "no apartment" case does not depend on
        // what ran earlier on the test's thread.
        std::thread([&] {
            if (c.apartment) co_initialize();
            lines = config_test::records_of_logger("automation", [&] {
                // Lives only inside the lambda, so its reference is released before
                // co_uninitialize() closes the apartment.
                open_object object;
                object.setControl(clsid);
                null = object.isNull();
                control = object.control();
                // Read while the object is alive; the same count is read again after the thread is
                // done and must then be 0.
                references = server.references();
            });
            if (c.apartment) co_uninitialize();
        }).join();

        EXPECT_EQ(null, c.warning != nullptr) << c.what;
        // A failed creation leaves control() empty instead of keeping the identifier that was
        // asked for.
        EXPECT_EQ(control, c.warning ? QString() : clsid) << c.what;
        EXPECT_EQ(references, c.warning ? 0 : 1) << c.what;
        EXPECT_EQ(server.references(), 0) << c.what;
        if (c.warning) {
            ASSERT_EQ(lines.size(), 1u) << c.what;
            EXPECT_EQ(lines[0].level, kelvora::kvostd::util::log_level::warning);
            EXPECT_EQ(lines[0].message, c.warning);
        } else {
            EXPECT_TRUE(lines.empty()) << c.what;
        }
    }
}

TEST(reference_counted_dispatch, the_last_release_deletes_the_object) {
    // Static because the member functions of a local class cannot use the automatic variables of
    // the function around it.
    static bool deleted;
    struct server final : reference_counted_dispatch {
        ~server() override { deleted = true; }
        // The three overrides only make the class complete; the test exercises nothing but the
        // counting of the base.
        dispatch_result get_property(const QString&, QVariant&) override { return dispatch_result::success(); }
        dispatch_result put_property(const QString&, const QVariant&) override { return dispatch_result::success(); }
        dispatch_result invoke(const QString&, QVariantList&, QVariant&) override { return dispatch_result::success(); }
    };
    // Reset by hand, since a static keeps its value when the test is repeated in the same process.
    deleted = false;
    auto* object = new server;
    // A new object already counts its creator, so no add_ref() is needed after `new`.
    EXPECT_EQ(object->reference_count(), 1u);
    EXPECT_EQ(object->add_ref(), 2u);
    EXPECT_EQ(object->release(), 1u);
    EXPECT_FALSE(deleted);
    // Both counting calls return the count that remains. At 0 the object is gone, so only the
    // static flag may be read after this.
    EXPECT_EQ(object->release(), 0u);
    EXPECT_TRUE(deleted);
}

}  // namespace
