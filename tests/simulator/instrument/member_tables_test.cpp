/*
 * Compares the simulator's member tables with the Qt meta-objects of the generated wrapper
 * classes, so that the two cannot drift apart. Each wrapper property and public slot is turned
 * into a member_spec, and the specs from both sides are written out as text by the same function.
 * The texts go into two sets per object, and each set must contain the other. No controller is
 * created and no member is called.
 */
#include "simulator/instrument/member_table.h"

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>

#include <set>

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

namespace sim = kelvora::simulator::instrument;

namespace {

// Pairs an object's name in the tables with the static meta-object of its wrapper, so that no
// wrapper has to be constructed.
struct wrapper_of {
    const char* object;
    const QMetaObject* meta;
};

// What a wrapper declares for one member, in the table's terms.
sim::member_spec declared_property(const QMetaProperty& p) {
    // The wrappers declare a sub-object as a dispatch pointer, while the tables use
    // sub_object_type, so the one is translated to the other before comparing.
    const int dispatch_type = qMetaTypeId<kelvora::platform::automation::dispatch_interface*>();
    const int type = p.userType() == dispatch_type ? sim::sub_object_type : p.userType();
    return {QString::fromLatin1(p.name()), sim::member_kind::property, type, {}, !p.isWritable()};
}

// Builds the spec from the slot's signature. A parameter type of "double&" is split into the base
// type double and the by-reference flag; "double" gives the same type without the flag.
sim::member_spec declared_method(const QMetaMethod& m) {
    sim::member_spec spec{QString::fromLatin1(m.name()), sim::member_kind::method, m.returnType(), {}, false};
    for (const QByteArray& t : m.parameterTypes()) {
        const bool by_reference = t.endsWith('&');
        const QByteArray base = by_reference ? t.left(t.size() - 1) : t;
        // A type name that Qt does not know gives the unknown type and no error, so it shows only
        // as a difference in the comparison.
        spec.parameters.push_back({QMetaType::type(base.constData()), by_reference});
    }
    return spec;
}

// Makes the key by which members are compared, so it has to include every field of the spec: one
// left out here would no longer be checked. Each parameter is followed by a comma, the last one
// too.
QString describe(const sim::member_spec& m) {
    QString text =
        m.name + (m.kind == sim::member_kind::property ? QStringLiteral(" property ") : QStringLiteral(" method "));
    text += sim::type_name(m.type);
    if (m.kind == sim::member_kind::method) {
        text += QLatin1Char('(');
        for (const auto& p : m.parameters) text += sim::type_name(p.type) + (p.by_reference ? "&," : ",");
        text += QLatin1Char(')');
    }
    if (m.read_only) text += QStringLiteral(" read-only");
    return text;
}

TEST(instrument_sim_tables, EveryWrapperMemberIsInTheTablesAndEveryTableMemberInAWrapper) {
    const std::vector<wrapper_of> wrappers{
        {"Application", &Kelvora_V2700::Application::staticMetaObject},
        {"Approach", &Kelvora_V2700::IProxyApproach::staticMetaObject},
        {"Scan", &Kelvora_V2700::IProxyScan::staticMetaObject},
        {"Stage", &Kelvora_V2700::IProxyStage::staticMetaObject},
        {"Spec", &Kelvora_V2700::IProxySpec::staticMetaObject},
        {"Video", &Kelvora_V2700::IProxyVideo::staticMetaObject},
        {"System", &Kelvora_V2700::IProxySystem::staticMetaObject},
        {"OperatingMode", &Kelvora_V2700::IProxyOperatingMode::staticMetaObject},
        {"ZController", &Kelvora_V2700::IProxyZController::staticMetaObject},
        {"ScanHead", &Kelvora_V2700::IProxyScanHead::staticMetaObject},
        {"ThermalTuning", &Kelvora_V2700::IProxyThermalTuning::staticMetaObject},
        {"CantileverList", &Kelvora_V2700::IProxyCantileverList::staticMetaObject},
        {"DeflectionCalibration", &Kelvora_V2700::IProxyDeflectionCalibration::staticMetaObject},
        {"BatchManager", &Kelvora_V2700::IProxyBatchManager::staticMetaObject},
    };
    // The loop visits only the objects listed above; this check catches an object that has a table
    // but no entry in the list.
    ASSERT_EQ(wrappers.size(), sim::object_names().size());
    for (const auto& w : wrappers) {
        SCOPED_TRACE(w.object);
        std::set<QString> declared, tabled;
        // Starting at the offset leaves out inherited properties, such as objectName from QObject.
        for (int i = w.meta->propertyOffset(); i < w.meta->propertyCount(); ++i) {
            declared.insert(describe(declared_property(w.meta->property(i))));
        }
        for (int i = w.meta->methodOffset(); i < w.meta->methodCount(); ++i) {
            const QMetaMethod m = w.meta->method(i);
            // Signals and slots that are not public are no members of the controller's interface,
            // so they are passed over.
            if (m.methodType() == QMetaMethod::Slot && m.access() == QMetaMethod::Public) {
                declared.insert(describe(declared_method(m)));
            }
        }
        for (const auto& m : sim::table_of(QString::fromLatin1(w.object)).members()) tabled.insert(describe(m));
        // A member that differs in one detail, such as a parameter type, is reported twice, once
        // from each side, with both texts to compare.
        for (const auto& d : declared) EXPECT_TRUE(tabled.count(d)) << "wrapper only: " << d.toStdString();
        for (const auto& t : tabled) EXPECT_TRUE(declared.count(t)) << "table only: " << t.toStdString();
        // Two empty sets would agree with each other, so a wrapper without members has to fail
        // here.
        EXPECT_GT(declared.size(), 0u);
    }
}

}  // namespace
