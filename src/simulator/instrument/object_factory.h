#pragma once

// Creates the simulated controller's object of a given name with one
// reference for the caller. Objects whose behaviour is simulated get their
// own class; the others serve their member table as plain settings until
// their simulation is added.

#include <QString>

#include <memory>

namespace kelvora::simulator::instrument {

class controller_server;
class sim_object;

sim_object* make_object(const std::shared_ptr<controller_server>& server, const QString& name);

}  // namespace kelvora::simulator::instrument
