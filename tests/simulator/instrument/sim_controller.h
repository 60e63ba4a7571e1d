/*
 * Lets a test drive a simulated instrument by object and member names, and turns a failed call
 * into a test failure. A name goes through `on`, which keeps the pointers it has looked up, to
 * `object`, which fetches the pointer from its parent and notes it for release. The world reads
 * its time from `clock`, so motion and measurement progress when a test advances the clock, not
 * while it makes calls.
 */
#pragma once

// A simulated controller for one test: a world on a manual clock, its
// server, an `Application` and short forms of the three kinds of call on
// any of its objects. Every object taken is released at the end.

#include <gtest/gtest.h>

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <vector>

#include "platform/automation/dispatch_interface.h"
#include "simulator/instrument/controller_server.h"
#include "simulator/instrument/manual_clock.h"
#include "simulator/instrument/sim_object.h"
#include "simulator/instrument/world.h"

namespace ozu_test {

class sim_controller {
public:
    using dispatch = kelvora::platform::automation::dispatch_interface;

    explicit sim_controller(std::uint64_t seed = 1, kelvora::simulator::instrument::sample specimen =
                                                        kelvora::simulator::instrument::default_sample())
        : world(seed, std::move(specimen), clock.function()),
          server(kelvora::simulator::instrument::controller_server::create(world)),
          application(server->create_application()) {}

    // The body runs before the members are destroyed, so the objects are released while the server
    // and the world still exist.
    ~sim_controller() {
        for (dispatch* d : taken_) d->release();
        application->release();
    }

    // The sub-object `name` of the application (or of the scan head for
    // ThermalTuning and DeflectionCalibration).
    dispatch* object(const QString& name) {
        dispatch* parent = application;
        // These two hang below the scan head, so the same method fetches that parent first; its
        // reference lands in `taken_` as well.
        if (name == QLatin1String("ThermalTuning") || name == QLatin1String("DeflectionCalibration")) {
            parent = object(QStringLiteral("ScanHead"));
        }
        QVariant v;
        EXPECT_TRUE(parent->get_property(name, v).ok()) << name.toStdString();
        dispatch* d = v.value<dispatch*>();
        // A lookup that gave no object is not noted, so the destructor can release every entry
        // without a check.
        if (d) taken_.push_back(d);
        return d;
    }

    QVariant get(const QString& object_name, const QString& member) {
        QVariant v;
        const auto r = on(object_name)->get_property(member, v);
        EXPECT_TRUE(r.ok()) << (object_name + "." + member).toStdString() << ": "
                            << (r.ok() ? std::string() : r.error().description.toStdString());
        return v;
    }
    void put(const QString& object_name, const QString& member, const QVariant& value) {
        const auto r = on(object_name)->put_property(member, value);
        EXPECT_TRUE(r.ok()) << (object_name + "." + member).toStdString() << ": "
                            << (r.ok() ? std::string() : r.error().description.toStdString());
    }
    QVariant call(const QString& object_name, const QString& member, QVariantList arguments = {}) {
        QVariant result;
        const auto r = on(object_name)->invoke(member, arguments, result);
        EXPECT_TRUE(r.ok()) << (object_name + "." + member).toStdString() << ": "
                            << (r.ok() ? std::string() : r.error().description.toStdString());
        return result;
    }

    // Advances the clock in steps until `done` holds; returns the simulated seconds it took.
    template <class Predicate>
    double advance_until(Predicate done, double step = 0.01, double limit = 1000.0) {
        // `done` is asked before the first step, so a condition that already holds takes 0 s.
        // Reaching `limit` ends the loop without a test failure; a caller that depends on the
        // outcome has to check it.
        double t = 0.0;
        while (!done() && t < limit) {
            clock.advance(step);
            t += step;
        }
        return t;
    }

    // The order of these members matters: the world is built with the clock's function, the server
    // on the world, and the application by the server.
    manual_clock clock;
    kelvora::simulator::instrument::world world;
    std::shared_ptr<kelvora::simulator::instrument::controller_server> server;
    dispatch* application;

private:
    dispatch* on(const QString& object_name) {
        if (object_name == QLatin1String("Application")) return application;
        // Reusing the pointer keeps repeated calls on one name from adding a reference to `taken_`
        // each time.
        auto it = cache_.begin();
        for (; it != cache_.end(); ++it) {
            if (it->first == object_name) return it->second;
        }
        dispatch* d = object(object_name);
        cache_.emplace_back(object_name, d);
        return d;
    }

    std::vector<dispatch*> taken_;
    std::vector<std::pair<QString, dispatch*>> cache_;
};

}  // namespace ozu_test
