#pragma once

// One automation object of the simulated controller, driven by its member
// table. Every call passes the same gate, in this order:
//   1. the connection: after a dropped connection the object fails;
//   2. the table: unknown member, wrong kind of access, write of a read-only
//      property, wrong argument count or Qt type: an automation error;
//   3. the planned faults of the member: latency (slept on the time source),
//      error, scripted answer, call without effect;
//   4. the member's handler, or for a property without one the stored
//      setting (writes round-trip, reads give the last write or the default).
// Each call, and the object's creation and final release, goes to the call
// log. Handlers report errors by throwing automation_failure; nothing else
// leaves the object as an exception.
//
// Derived classes register handlers for the members that report state or
// act on the world; writable properties without a handler are plain
// settings. A read-only property or a method without a handler answers
// "not simulated" rather than a made-up constant.
//
// Reference counted like every automation object: created with one
// reference, deleted at the final release.

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "simulator/instrument/automation_error.h"
#include "simulator/instrument/controller_server.h"
#include "simulator/instrument/member_table.h"

namespace kelvora::simulator::instrument {

class sim_object : public automation::reference_counted_dispatch {
public:
    sim_object(std::shared_ptr<controller_server> server, const QString& object_name);

    const QString& object_name() const { return table_.object_name(); }

    automation::dispatch_result get_property(const QString& member, QVariant& value) override;
    automation::dispatch_result put_property(const QString& member, const QVariant& value) override;
    automation::dispatch_result invoke(const QString& member, QVariantList& arguments, QVariant& result) override;

protected:
    ~sim_object() override;

    using getter_fn = std::function<QVariant()>;
    using setter_fn = std::function<void(const QVariant&)>;
    using method_fn = std::function<QVariant(QVariantList&)>;

    // std::logic_error when the member is not in the table or of another kind.
    void on_read(const char* member, getter_fn getter);
    void on_write(const char* member, setter_fn setter);
    void on_call(const char* member, method_fn method);
    // A sub-object property: `make` creates the object (with one reference,
    // which this object keeps) at the first read; it is released with this one.
    void on_sub_object(const char* member, std::function<sim_object*()> make);
    // The value a setting starts with, until the program writes one.
    void default_setting(const char* member, const QVariant& value);

    QVariant setting(const char* member) const;
    void store(const char* member, const QVariant& value);
    world& the_world() const { return server_->the_world(); }
    controller_server& server() const { return *server_; }

    [[noreturn]] void refuse(int code, const QString& description) const;

private:
    enum class access { get, put, call };
    std::optional<automation_error> dispatch(access kind, const QString& member, QVariantList& arguments,
                                             QVariant& result);
    std::optional<automation_error> check(access kind, const member_spec* spec, const QString& member,
                                          const QVariantList& arguments) const;
    const member_spec& spec_of(const char* member, member_kind kind) const;
    automation_error error(int code, const QString& description) const;
    void log(call_kind kind, const QString& member, const QVariantList& arguments, const QVariant& answer,
             const std::optional<automation_error>& failure) const;

    const std::shared_ptr<controller_server> server_;
    const member_table& table_;
    const std::uint64_t connection_;
    std::map<QString, getter_fn> getters_;
    std::map<QString, setter_fn> setters_;
    std::map<QString, method_fn> methods_;
    std::mutex children_mutex_;
    std::map<QString, sim_object*> children_;
};

// The variant that carries a sub-object across a property read, holding a
// new reference for the receiver; a null object gives a null interface.
QVariant share_sub_object(sim_object* object);

}  // namespace kelvora::simulator::instrument
