#pragma once

// Which automation server answers a class identifier: the process-wide table
// through which setControl() creates objects. The controller simulator and
// test servers register their factories here.
//
// Class identifiers are braced GUID texts ("{7e3a9c51-2b64-4f0d-8a17-
// c95e02d4b6f8}") and compare case-insensitively in ASCII. All operations
// are thread-safe; a factory runs outside the table's lock, on the thread
// that creates the object.

#include <QString>

#include <functional>
#include <map>
#include <mutex>

#include "platform/automation/dispatch_interface.h"

namespace kelvora::platform::automation {

// Creates one object and returns it with one reference for the caller, or
// null when it cannot.
using server_factory = std::function<dispatch_interface*()>;

// Whether `text` is a braced GUID: "{" 8-4-4-4-12 hexadecimal digits "}".
bool is_class_identifier(const QString& text);

class server_registry {
public:
    static server_registry& instance();

    // Registers `factory` for `clsid`, replacing any factory registered
    // before, and returns that earlier one (empty when there was none).
    // Throws std::invalid_argument for a text that is no braced GUID or an
    // empty factory.
    server_factory register_server(const QString& clsid, server_factory factory);

    // Removes the entry of `clsid`, if any, and returns its factory.
    server_factory unregister_server(const QString& clsid);

    // The factory registered for `clsid`; empty when there is none.
    server_factory find(const QString& clsid) const;

private:
    server_registry() = default;

    mutable std::mutex mutex_;
    std::map<QString, server_factory> factories_;  // keys in ASCII lower case
};

// Registers a factory for its own lifetime and then puts back whatever was
// registered before (or nothing). For tests.
class scoped_server_registration {
public:
    scoped_server_registration(QString clsid, server_factory factory);
    ~scoped_server_registration();
    scoped_server_registration(const scoped_server_registration&) = delete;
    scoped_server_registration& operator=(const scoped_server_registration&) = delete;

private:
    QString clsid_;
    server_factory previous_;
};

}  // namespace kelvora::platform::automation
