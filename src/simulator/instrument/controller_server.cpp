/*
 * Creates the server with its shared parts and keeps the settings of all objects in one locked
 * map, keyed by object and member name.
 */
#include "simulator/instrument/controller_server.h"

#include "simulator/instrument/application_object.h"
#include "simulator/instrument/calibration_side.h"
#include "simulator/instrument/spectroscopy_run.h"

namespace kelvora::simulator::instrument {

controller_server::controller_server(world& w)
    : world_(w),
      spectroscopy_(std::make_unique<spectroscopy_run>(*this)),
      calibration_(std::make_unique<calibration_side>()) {}

// Defined here because the header only forward-declares the types its unique pointers delete.
controller_server::~controller_server() = default;

// The constructor is private, so make_shared cannot be used. Shared ownership from the start is
// what lets create_application call shared_from_this.
std::shared_ptr<controller_server> controller_server::create(world& w) {
    return std::shared_ptr<controller_server>(new controller_server(w));
}

sim_object* controller_server::create_application() {
    return new application_object(shared_from_this());
}

// Only the number changes; settings and world stay as they are.
void controller_server::drop_connection() {
    ++connection_;
}

QVariant controller_server::setting(const QString& object, const QString& member) const {
    std::lock_guard lock(mutex_);
    const auto it = settings_.find({object, member});
    return it == settings_.end() ? QVariant() : it->second;
}

void controller_server::store(const QString& object, const QString& member, const QVariant& value) {
    std::lock_guard lock(mutex_);
    settings_[{object, member}] = value;
}

}  // namespace kelvora::simulator::instrument
