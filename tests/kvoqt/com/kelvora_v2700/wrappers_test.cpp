/*
 * Checks the controller's automation wrappers: what they send to the object behind them, what they
 * give back and which references they hold. Two tests walk the list of wrapper classes and reach
 * the members through the Qt meta object, so a new member is covered without a change here; the
 * others use chosen members directly or through qt_metacall. A scripted_dispatch plays the server,
 * which records calls, answers with scripted values or failures and counts references. A wrapper
 * takes over one reference and releases it when destroyed, so the server must have been given that
 * reference beforehand and must outlive the wrapper.
 */
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaProperty>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kvoqt/com/kelvora_v2700/application.h"
#include "kvoqt/com/kelvora_v2700/iproxy_approach.h"
#include "kvoqt/com/kelvora_v2700/iproxy_batch_manager.h"
#include "kvoqt/com/kelvora_v2700/iproxy_cantilever_list.h"
#include "kvoqt/com/kelvora_v2700/iproxy_deflection_calibration.h"
#include "kvoqt/com/kelvora_v2700/iproxy_operating_mode.h"
#include "kvoqt/com/kelvora_v2700/iproxy_scan.h"
#include "kvoqt/com/kelvora_v2700/iproxy_scan_head.h"
#include "kvoqt/com/kelvora_v2700/iproxy_spec.h"
#include "kvoqt/com/kelvora_v2700/iproxy_stage.h"
#include "kvoqt/com/kelvora_v2700/iproxy_system.h"
#include "kvoqt/com/kelvora_v2700/iproxy_thermal_tuning.h"
#include "kvoqt/com/kelvora_v2700/iproxy_video.h"
#include "kvoqt/com/kelvora_v2700/iproxy_zcontroller.h"
#include "kvoqt/com/kelvora_v2700/method_index.h"
#include "kvostd/config/config_log_capture.h"
#include "platform/automation/apartment.h"
#include "platform/automation/server_registry.h"
#include "support/scripted_dispatch.h"

namespace {

using namespace kelvora::platform::automation;
using namespace Kelvora_V2700;
using ozu_test::scripted_dispatch;
using call_kind = scripted_dispatch::call_kind;

// Wrappers are created inside an apartment, as the controller client's
// thread does.
class wrappers : public ::testing::Test {
protected:
    void SetUp() override { co_initialize(); }
    // Wrappers are locals of the test body and therefore destroyed before this runs. One kept as a
    // member of the fixture would outlive the apartment it was created in.
    void TearDown() override { co_uninitialize(); }
};

// Every wrapper class, built on an interface (the application through the
// registry under its class identifier).
struct wrapper_class {
    // The static description of the class. The loops take member names, types and indexes from it
    // and use the object just for the calls.
    const QMetaObject* meta;
    // A null interface yields a null wrapper. Otherwise the wrapper gets a reference added for it,
    // so the caller's own count is unchanged once the wrapper is gone.
    std::function<std::unique_ptr<automation_object>(dispatch_interface*)> make;
};

// Pairs a class with a way to build it from a bare interface. The wrapper keeps the pointer
// without adding a reference, so one is added first; a null pointer is passed on as it is.
template <class Wrapper>
wrapper_class sub_wrapper() {
    return {&Wrapper::staticMetaObject, [](dispatch_interface* object) {
                if (object) object->add_ref();  // the reference a property read hands out
                return std::make_unique<Wrapper>(object);
            }};
}

std::vector<wrapper_class> all_wrapper_classes() {
    return {
        {&Application::staticMetaObject,
         [](dispatch_interface* object) -> std::unique_ptr<automation_object> {
             // No registration exists at this point, so the application finds no server and stays
             // null.
             if (!object) return std::make_unique<Application>();
             // The application takes no interface; it looks up its class identifier while it is
             // being constructed. The registration lives just for that construction, so a later
             // application built for the null case does not find this server by accident.
             scoped_server_registration registration(QString::fromLatin1(Application::class_identifier), [object] {
                 object->add_ref();
                 return object;
             });
             return std::make_unique<Application>();
         }},
        sub_wrapper<IProxyApproach>(),
        sub_wrapper<IProxyScan>(),
        sub_wrapper<IProxyStage>(),
        sub_wrapper<IProxySpec>(),
        sub_wrapper<IProxyVideo>(),
        sub_wrapper<IProxySystem>(),
        sub_wrapper<IProxyOperatingMode>(),
        sub_wrapper<IProxyZController>(),
        sub_wrapper<IProxyScanHead>(),
        sub_wrapper<IProxyThermalTuning>(),
        sub_wrapper<IProxyCantileverList>(),
        sub_wrapper<IProxyDeflectionCalibration>(),
        sub_wrapper<IProxyBatchManager>(),
    };
}

// The value type of a parameter, without the reference of an in/out one.
int value_type_of(const QByteArray& type_name) {
    QByteArray name = type_name;
    // "double&" becomes "double". QMetaType knows value types by name and would report the
    // reference form as unknown.
    if (name.endsWith('&')) name.chop(1);
    return QMetaType::type(name.constData());
}

// Calls `method` through qt_metacall with default arguments; returns the
// result (invalid for none).
QVariant invoke_with_defaults(QObject& object, const QMetaMethod& method) {
    std::vector<QVariant> storage;
    // argv keeps pointers into the elements of this vector. Room for the parameters and the result
    // is reserved up front, because a reallocation would leave those pointers dangling.
    storage.reserve(method.parameterCount() + 1);
    std::vector<void*> argv;
    const int result_type = method.returnType();
    if (result_type == QMetaType::Void) {
        // Slot 0 of argv belongs to the return value and has to be there even for a void method;
        // the parameters start at slot 1.
        argv.push_back(nullptr);
    } else {
        // A null copy pointer makes QVariant build a default value of the type, for example 0 for
        // an int, which the call then overwrites.
        storage.emplace_back(result_type, nullptr);
        argv.push_back(storage.back().data());
    }
    for (const QByteArray& type : method.parameterTypes()) {
        storage.emplace_back(value_type_of(type), nullptr);
        argv.push_back(storage.back().data());
    }
    // methodIndex() counts from the root of the class hierarchy. That is what qt_metacall expects,
    // as each class on the way subtracts the methods of its own level.
    object.qt_metacall(QMetaObject::InvokeMetaMethod, method.methodIndex(), argv.data());
    // The result was stored before the parameters, so it is the front element.
    return result_type == QMetaType::Void ? QVariant() : storage.front();
}

TEST_F(wrappers, without_a_server_the_application_and_its_sub_objects_are_null) {
    std::unique_ptr<Application> application;
    // Captures what the logger receives during the construction alone. The failed lookup must
    // leave exactly one record and throw nothing.
    auto lines = config_test::records_of_logger("automation", [&] { application = std::make_unique<Application>(); });
    EXPECT_TRUE(application->isNull());
    EXPECT_TRUE(application->control().isEmpty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "setControl() no server registered for {7e3a9c51-2b64-4f0d-8a17-c95e02d4b6f8}");

    const QVariant approach = application->property("Approach");
    // The property of a null application still has the interface pointer as its type. A caller can
    // take the value out without a special case, gets nullptr and builds a null sub-wrapper from
    // it.
    ASSERT_EQ(approach.userType(), qMetaTypeId<dispatch_interface*>());
    EXPECT_EQ(approach.value<dispatch_interface*>(), nullptr);
    IProxyApproach wrapper(approach.value<dispatch_interface*>());
    EXPECT_TRUE(wrapper.isNull());

    // Starts at 99 so that the 0 expected below proves that the call wrote the default into the
    // result slot.
    int status = 99;
    void* argv[] = {&status};
    wrapper.qt_metacall(QMetaObject::InvokeMetaMethod, method_index<IProxyApproach>("Status()"), argv);
    EXPECT_EQ(status, 0);
}

TEST_F(wrappers, on_a_null_object_every_member_yields_the_default_of_its_type) {
    for (const auto& wrapper : all_wrapper_classes()) {
        auto object = wrapper.make(nullptr);
        const QMetaObject& meta = *wrapper.meta;
        // Starts behind the members inherited from automation_object and QObject, which do not
        // stand for members of the server.
        for (int i = automation_object::staticMetaObject.propertyCount(); i < meta.propertyCount(); ++i) {
            const QMetaProperty property = meta.property(i);
            const QVariant value = object->property(property.name());
            // The type is checked apart from the value, because QVariant equality may convert: a
            // double 0.0 in place of an int 0 would pass the next line.
            EXPECT_EQ(value.userType(), property.userType()) << meta.className() << "::" << property.name();
            EXPECT_EQ(value, QVariant(property.userType(), nullptr)) << meta.className() << "::" << property.name();
        }
        for (int i = automation_object::staticMetaObject.methodCount(); i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            const QVariant result = invoke_with_defaults(*object, method);
            // A void method has nothing to compare; for it the loop shows that the call on a null
            // object returns.
            if (method.returnType() != QMetaType::Void) {
                EXPECT_EQ(result, QVariant(method.returnType(), nullptr))
                    << meta.className() << "::" << method.methodSignature().constData();
            }
        }
    }
}

// A misspelt name in a wrapper, or a value of the wrong width, would reach
// the controller as a different member or type: every declared member must
// arrive under its own name with its declared types.
TEST_F(wrappers, every_member_reaches_the_server_by_its_own_name_and_types) {
    for (const auto& wrapper : all_wrapper_classes()) {
        // Lives outside the inner block, so the wrapper is destroyed first and the reference count
        // can be read afterwards.
        scripted_dispatch server;
        {
            auto object = wrapper.make(&server);
            // A null wrapper would send nothing, and the checks below would fail without naming
            // the real cause.
            ASSERT_FALSE(object->isNull()) << wrapper.meta->className();
            const QMetaObject& meta = *wrapper.meta;
            for (int i = automation_object::staticMetaObject.propertyCount(); i < meta.propertyCount(); ++i) {
                const QMetaProperty property = meta.property(i);
                const std::string where = std::string(meta.className()) + "::" + property.name();
                object->property(property.name());
                auto calls = server.calls();
                ASSERT_FALSE(calls.empty()) << where;
                EXPECT_EQ(calls.back().kind, call_kind::get) << where;
                EXPECT_EQ(calls.back().name.toStdString(), property.name()) << where;
                // A read-only property is done after its get; the rest of the loop body writes.
                if (!property.isWritable()) continue;
                EXPECT_TRUE(object->setProperty(property.name(), QVariant(property.userType(), nullptr))) << where;
                // The list taken before the write is a copy, so it has to be fetched again to see
                // the put as its last entry.
                calls = server.calls();
                EXPECT_EQ(calls.back().kind, call_kind::put) << where;
                EXPECT_EQ(calls.back().name.toStdString(), property.name()) << where;
                ASSERT_EQ(calls.back().arguments.size(), 1) << where;
                // Compares the type as the server received it. An int sent for a double property
                // would carry the same value and go unnoticed otherwise.
                EXPECT_EQ(calls.back().arguments[0].userType(), property.userType()) << where;
            }
            for (int i = automation_object::staticMetaObject.methodCount(); i < meta.methodCount(); ++i) {
                const QMetaMethod method = meta.method(i);
                const std::string where = std::string(meta.className()) + "::" + method.methodSignature().constData();
                invoke_with_defaults(*object, method);
                const auto calls = server.calls();
                ASSERT_FALSE(calls.empty()) << where;
                EXPECT_EQ(calls.back().kind, call_kind::invoke) << where;
                EXPECT_EQ(calls.back().name.toStdString(), method.name().toStdString()) << where;
                const QList<QByteArray> types = method.parameterTypes();
                // Reference parameters count as well: the server receives them as ordinary
                // arguments. The assertion also keeps the index in the loop below within range.
                ASSERT_EQ(calls.back().arguments.size(), types.size()) << where;
                for (int p = 0; p < types.size(); ++p) {
                    // A variant parameter passes whatever it holds.
                    if (value_type_of(types[p]) == QMetaType::QVariant) continue;
                    EXPECT_EQ(calls.back().arguments[p].userType(), value_type_of(types[p])) << where << " #" << p;
                }
            }
        }
        // The count alone could hide a release too many, so both are checked: no reference is
        // left, and none was released that was not held.
        EXPECT_EQ(server.references(), 0) << wrapper.meta->className();
        EXPECT_FALSE(server.released_without_reference()) << wrapper.meta->className();
    }
}

TEST_F(wrappers, calls_through_the_meta_object_carry_the_servers_values) {
    scripted_dispatch server;
    server.results["Status"] = 3;
    // Reading this property fails with a code, a source and a description; the help text stays
    // empty and is expected as an empty QString below.
    server.failures["IsMoving"] = {-7, "approach", "motor fault", {}};
    // This is the reference the wrapper takes over. The wrapper is declared after the server, so
    // it is destroyed first and can still release it.
    server.add_ref();
    IProxyApproach approach(&server);
    std::vector<std::vector<QVariant>> exceptions;
    int property_changes = 0;
    QObject::connect(&approach, &automation_object::exception,
                     [&](int code, const QString& source, const QString& description, const QString& help) {
                         exceptions.push_back({code, source, description, help});
                     });
    QObject::connect(&approach, &automation_object::propertyChanged, [&](const QString&) { ++property_changes; });

    int status = 0;
    void* status_argv[] = {&status};
    approach.qt_metacall(QMetaObject::InvokeMetaMethod, method_index<IProxyApproach>("Status()"), status_argv);
    EXPECT_EQ(status, 3);

    int forced = 7;
    // ForceApproachStatus returns nothing, so slot 0 is null and the argument's address follows in
    // slot 1.
    void* force_argv[] = {nullptr, &forced};
    approach.qt_metacall(QMetaObject::InvokeMetaMethod, method_index<IProxyApproach>("ForceApproachStatus(int)"),
                         force_argv);

    EXPECT_TRUE(approach.setProperty("ApproachSpeed", 2.5));
    const QVariant moving = approach.property("IsMoving");

    const auto calls = server.calls();
    // Status, ForceApproachStatus, the write of ApproachSpeed and the read of IsMoving. The failed
    // read is recorded too, since the failure comes from the server.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].name, "ForceApproachStatus");
    ASSERT_EQ(calls[1].arguments.size(), 1);
    EXPECT_EQ(calls[1].arguments[0].userType(), QMetaType::Int);
    EXPECT_EQ(calls[1].arguments[0].toInt(), 7);
    EXPECT_EQ(calls[2].kind, call_kind::put);
    EXPECT_EQ(calls[2].arguments[0].userType(), QMetaType::Double);
    EXPECT_EQ(calls[2].arguments[0].toDouble(), 2.5);
    // Writing ApproachSpeed through the wrapper does not raise propertyChanged by itself.
    EXPECT_EQ(property_changes, 0);

    // A failed read still gives a value of the declared type, here false. The failure is reported
    // through the exception signal, once.
    EXPECT_EQ(moving, QVariant(false));
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0], (std::vector<QVariant>{-7, "approach", "motor fault", QString()}));
}

TEST_F(wrappers, reference_parameters_come_back_with_the_servers_values) {
    scripted_dispatch server;
    server.on_invoke = [](const QString&, QVariantList& arguments) {
        // The three reference parameters come last in both methods called here, so counting from
        // the end fits both: index 1 of the 4 arguments in the first call, index 2 of the 5 in the
        // second.
        const int first_reference = arguments.size() - 3;
        arguments[first_reference] = arguments[first_reference].toDouble() + 1.0;
        arguments[first_reference + 1] = arguments[first_reference + 1].toInt() * 10;
        arguments[first_reference + 2] = QStringLiteral("ok");
    };
    server.add_ref();
    IProxyStage stage(&server);

    double value = 0.5;
    int number = 4;
    QString text;
    stage.SpecialOperationView(2, value, number, text);
    // The caller's variables hold what the server left in the list: 0.5 + 1.0 = 1.5, 4 * 10 = 40
    // and the text "ok".
    EXPECT_EQ(value, 1.5);
    EXPECT_EQ(number, 40);
    EXPECT_EQ(text, "ok");

    int operation = 1, parameter = 9;
    // The parameters are passed by address either way. For a reference parameter the address of
    // the caller's own variable is what lets the new value come back.
    void* argv[] = {nullptr, &operation, &parameter, &value, &number, &text};
    stage.qt_metacall(QMetaObject::InvokeMetaMethod,
                      method_index<IProxyStage>("SpecialOperationController(int,int,double&,int&,QString&)"), argv);
    // The second call starts from the results of the first: 1.5 + 1.0 = 2.5 and 40 * 10 = 400.
    EXPECT_EQ(value, 2.5);
    EXPECT_EQ(number, 400);
    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 2u);
    // The log shows the arguments as they were sent, 1.5 and 40, and not the values the server put
    // in their place.
    EXPECT_EQ(calls[1].arguments, (QVariantList{1, 9, 1.5, 40, QStringLiteral("ok")}));
}

TEST_F(wrappers, a_call_from_another_thread_fails_without_reaching_the_server) {
    scripted_dispatch server;
    // The server would answer 3, so the 0 expected below cannot have come from it.
    server.results["Status"] = 3;
    server.add_ref();
    IProxyApproach approach(&server);
    std::vector<int> codes;
    // The signal is raised on the other thread. A queued delivery would wait for an event loop
    // that does not run in this test, so the connection is direct; the join below ends that thread
    // before the codes are read.
    QObject::connect(
        &approach, &automation_object::exception, &approach,
        [&](int code, const QString&, const QString&, const QString&) { codes.push_back(code); }, Qt::DirectConnection);

    // Starts at -1, so the 0 below shows that the refused call still wrote the default result.
    int status = -1;
    std::thread([&] {
        void* argv[] = {&status};
        approach.qt_metacall(QMetaObject::InvokeMetaMethod, method_index<IProxyApproach>("Status()"), argv);
    }).join();

    EXPECT_EQ(status, 0);
    EXPECT_EQ(codes, std::vector<int>{error_code::wrong_thread});
    EXPECT_TRUE(server.calls().empty());
}

TEST_F(wrappers, metacast_knows_the_class_and_its_bases) {
    IProxyApproach approach;
    // Names must be given with their namespaces. A sibling class, an unknown name and a null name
    // all give null, and for a base class the expected pointer is that of the base part of the
    // object.
    struct case_ {
        const char* name;
        void* expected;
    } cases[] = {
        {nullptr, nullptr},
        {"Kelvora_V2700::IProxyApproach", &approach},
        {"kelvora::platform::automation::automation_object", static_cast<automation_object*>(&approach)},
        {"QObject", static_cast<QObject*>(&approach)},
        {"Kelvora_V2700::IProxyScan", nullptr},
        {"Other", nullptr},
    };
    // The name is replaced for the message when it is null, because streaming a null character
    // pointer is undefined.
    for (const auto& c : cases) EXPECT_EQ(approach.qt_metacast(c.name), c.expected) << (c.name ? c.name : "null");
}

// The controller client's connection: the application, then its sub-objects
// in the client's order (thermal tuning and deflection calibration from the
// scan head), deleted again in the client's order.
TEST_F(wrappers, connecting_and_disconnecting_leaves_no_reference_behind) {
    // The servers are declared first, so they outlive the registration and the wrappers even when
    // the test ends early.
    scripted_dispatch application_server, approach, scan, stage, spec, video, system, operating_mode, zcontroller,
        scan_head, thermal_tuning, cantilever_list, deflection_calibration, batch_manager;
    const std::vector<std::pair<const char*, scripted_dispatch*>> application_children = {
        {"Approach", &approach},
        {"Scan", &scan},
        {"Stage", &stage},
        {"Spec", &spec},
        {"Video", &video},
        {"System", &system},
        {"OperatingMode", &operating_mode},
        {"ZController", &zcontroller},
        {"ScanHead", &scan_head},
        {"CantileverList", &cantilever_list},
        {"BatchManager", &batch_manager}};
    for (const auto& [name, server] : application_children)
        application_server.properties[name] = sub_object_variant(server);
    // These two hang on the scan head instead of the application, so their wrappers can be built
    // only after that of the scan head.
    scan_head.properties["ThermalTuning"] = sub_object_variant(&thermal_tuning);
    scan_head.properties["DeflectionCalibration"] = sub_object_variant(&deflection_calibration);
    scoped_server_registration registration(QString::fromLatin1(Application::class_identifier), [&] {
        application_server.add_ref();
        return &application_server;
    });

    // Takes out the bare pointer together with the reference that the property read handed out.
    // The result has to go straight into a wrapper, which releases it.
    auto take = [](automation_object& from, const char* name) {
        return from.property(name).value<dispatch_interface*>();
    };
    auto application = std::make_unique<Application>();
    auto approach_ = std::make_unique<IProxyApproach>(take(*application, "Approach"));
    auto scan_ = std::make_unique<IProxyScan>(take(*application, "Scan"));
    auto stage_ = std::make_unique<IProxyStage>(take(*application, "Stage"));
    auto spec_ = std::make_unique<IProxySpec>(take(*application, "Spec"));
    auto video_ = std::make_unique<IProxyVideo>(take(*application, "Video"));
    auto system_ = std::make_unique<IProxySystem>(take(*application, "System"));
    auto operating_mode_ = std::make_unique<IProxyOperatingMode>(take(*application, "OperatingMode"));
    auto zcontroller_ = std::make_unique<IProxyZController>(take(*application, "ZController"));
    auto scan_head_ = std::make_unique<IProxyScanHead>(take(*application, "ScanHead"));
    auto thermal_tuning_ = std::make_unique<IProxyThermalTuning>(take(*scan_head_, "ThermalTuning"));
    auto cantilever_list_ = std::make_unique<IProxyCantileverList>(take(*application, "CantileverList"));
    auto deflection_calibration_ =
        std::make_unique<IProxyDeflectionCalibration>(take(*scan_head_, "DeflectionCalibration"));
    auto batch_manager_ = std::make_unique<IProxyBatchManager>(take(*application, "BatchManager"));

    std::vector<scripted_dispatch*> every_server = {&application_server,
                                                    &approach,
                                                    &scan,
                                                    &stage,
                                                    &spec,
                                                    &video,
                                                    &system,
                                                    &operating_mode,
                                                    &zcontroller,
                                                    &scan_head,
                                                    &thermal_tuning,
                                                    &cantilever_list,
                                                    &deflection_calibration,
                                                    &batch_manager};
    // One reference for each server, the one its wrapper holds. A 2 would mean that a property
    // read kept a reference of its own.
    for (auto* server : every_server) EXPECT_EQ(server->references(), 1);
    EXPECT_FALSE(thermal_tuning_->isNull());

    // This is not the exact reverse of the creation: scan_ goes before spec_ and stage_. The
    // sub-objects of the scan head go before it, and the application goes last.
    batch_manager_.reset();
    deflection_calibration_.reset();
    cantilever_list_.reset();
    thermal_tuning_.reset();
    scan_head_.reset();
    zcontroller_.reset();
    operating_mode_.reset();
    system_.reset();
    video_.reset();
    scan_.reset();
    spec_.reset();
    stage_.reset();
    approach_.reset();
    application.reset();

    for (auto* server : every_server) {
        // Each server must be back at zero and must not have been released more often than it was
        // referenced.
        EXPECT_EQ(server->references(), 0);
        EXPECT_FALSE(server->released_without_reference());
    }
}

// Needs no apartment and therefore no fixture: the lookup uses the static meta objects and creates
// no wrapper.
TEST(method_index, finds_methods_by_normalized_signature_and_names_a_missing_one) {
    const int index = method_index<IProxySpec>("GetLine2(int,int,int,int,int)");
    EXPECT_EQ(index, IProxySpec::staticMetaObject.indexOfMethod("GetLine2(int,int,int,int,int)"));
    EXPECT_EQ(IProxySpec::staticMetaObject.method(index).name(), "GetLine2");
    // The signature is normalised before the search, so extra blanks in the text lead to the same
    // index.
    EXPECT_EQ(method_index<IProxySpec>("GetLine2( int, int,int , int,int )"), index);
    // The same signature in another class has its own index.
    EXPECT_EQ(method_index<IProxyScan>("GetLine2(int,int,int,int,int)"),
              IProxyScan::staticMetaObject.indexOfMethod("GetLine2(int,int,int,int,int)"));
    try {
        method_index<IProxySpec>("GetLine3()");
        // Reached when the lookup returns instead of throwing. The try block is used in place of
        // EXPECT_THROW so that the message can be read too.
        FAIL() << "no error for a missing method";
    } catch (const std::logic_error& error) {
        // The error has to contain the requested signature, so that a misspelt name can be found
        // from the message alone.
        EXPECT_NE(std::string(error.what()).find("GetLine3()"), std::string::npos) << error.what();
    }
}

}  // namespace
