#pragma once

// The simulated controller software as one server over a world: what its
// objects share. It holds the world (not owned), the settings of every
// object (they survive a new `Application`, as the controller's own settings
// do), the planned faults and the call log, and counts connections: a
// dropped connection makes every existing object fail until the next
// `Application` is created, as after a controller restart, while the world
// goes on.

#include <QString>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "simulator/instrument/call_log.h"
#include "simulator/instrument/fault_plan.h"
#include "simulator/instrument/world.h"

namespace kelvora::simulator::instrument {

class sim_object;
class spectroscopy_run;
class calibration_side;

class controller_server : public std::enable_shared_from_this<controller_server> {
public:
    // Use create(): objects hold the server through a shared pointer.
    static std::shared_ptr<controller_server> create(world& w);

    ~controller_server();

    world& the_world() const { return world_; }
    // The force spectroscopy of this controller, shared by its Spec objects.
    spectroscopy_run& spectroscopy() { return *spectroscopy_; }
    // The cantilever list, scan head status and batch manager, shared likewise.
    calibration_side& calibration() { return *calibration_; }
    fault_plan& faults() { return faults_; }
    call_log& calls() { return calls_; }

    // A new `Application` object, holding one reference for the caller. It
    // starts a new connection when the last one was dropped.
    sim_object* create_application();

    // Existing objects fail from now on; the world is untouched.
    void drop_connection();
    std::uint64_t connection() const { return connection_.load(); }

    // Settings of object `object`, by member name; an invalid variant when never stored.
    QVariant setting(const QString& object, const QString& member) const;
    void store(const QString& object, const QString& member, const QVariant& value);

    // Objects alive now, for tests that look for leaks.
    int live_objects() const { return live_objects_.load(); }

private:
    explicit controller_server(world& w);
    friend class sim_object;

    world& world_;
    fault_plan faults_;
    call_log calls_;
    std::atomic<std::uint64_t> connection_{1};
    std::atomic<int> live_objects_{0};
    mutable std::mutex mutex_;
    std::map<std::pair<QString, QString>, QVariant> settings_;
    std::unique_ptr<spectroscopy_run> spectroscopy_;
    std::unique_ptr<calibration_side> calibration_;
};

}  // namespace kelvora::simulator::instrument
