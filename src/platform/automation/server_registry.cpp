/*
 * Maps class identifiers to factories in one mutex-guarded table shared by the whole process.
 * Identifiers are folded to ASCII lower case before they are used as keys, and only
 * register_server() checks their form; a malformed text simply finds nothing elsewhere. A scoped
 * registration keeps the factory it displaced and puts it back through the same calls.
 */
#include "platform/automation/server_registry.h"

#include <stdexcept>

#include "kvostd/util/ascii.h"

namespace kelvora::platform::automation {

namespace {

bool is_ascii_hex_digit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// ASCII only: identifiers are plain GUID texts, and the process locale must
// not decide whether two of them are equal.
QString ascii_lower(const QString& text) {
    return QString::fromStdString(kvostd::util::ascii_lower(text.toStdString()));
}

}  // namespace

bool is_class_identifier(const QString& text) {
    // 38 is 32 digits, 4 hyphens and 2 braces. With the opening brace at 0, groups of 8, 4, 4, 4
    // and 12 digits put the hyphens at 9, 14, 19 and 24.
    if (text.size() != 38 || text.front() != QLatin1Char('{') || text.back() != QLatin1Char('}')) return false;
    for (int i = 1; i < 37; ++i) {
        const bool hyphen_position = i == 9 || i == 14 || i == 19 || i == 24;
        if (hyphen_position ? text[i] != QLatin1Char('-') : !is_ascii_hex_digit(text[i])) return false;
    }
    return true;
}

server_registry& server_registry::instance() {
    static server_registry registry;
    return registry;
}

server_factory server_registry::register_server(const QString& clsid, server_factory factory) {
    if (!is_class_identifier(clsid))
        throw std::invalid_argument("server_registry: not a class identifier: " + clsid.toStdString());
    if (!factory) throw std::invalid_argument("server_registry: empty factory for " + clsid.toStdString());
    std::lock_guard<std::mutex> lock(mutex_);
    // For a new key operator[] inserts an empty factory, which then goes back to the caller as
    // "none before".
    auto& entry = factories_[ascii_lower(clsid)];
    server_factory previous = std::move(entry);
    entry = std::move(factory);
    return previous;
}

server_factory server_registry::unregister_server(const QString& clsid) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = factories_.find(ascii_lower(clsid));
    if (it == factories_.end()) return {};
    server_factory previous = std::move(it->second);
    factories_.erase(it);
    return previous;
}

server_factory server_registry::find(const QString& clsid) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = factories_.find(ascii_lower(clsid));
    // Hands out a copy, so the caller can run the factory after the lock is gone, even if the
    // entry is replaced meanwhile.
    return it == factories_.end() ? server_factory{} : it->second;
}

scoped_server_registration::scoped_server_registration(QString clsid, server_factory factory)
    : clsid_(std::move(clsid)), previous_(server_registry::instance().register_server(clsid_, std::move(factory))) {}

scoped_server_registration::~scoped_server_registration() {
    // Scopes on one identifier must end in reverse order of creation. If A registers, then B, B's
    // end restores A's factory and A's end restores the state before both.
    if (previous_)
        server_registry::instance().register_server(clsid_, std::move(previous_));
    else
        server_registry::instance().unregister_server(clsid_);
}

}  // namespace kelvora::platform::automation
