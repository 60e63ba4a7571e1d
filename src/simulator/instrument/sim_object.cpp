/*
 * Turns accesses by member name into checked and logged calls of registered handlers. The three
 * public entry points all lead to dispatch, which lets check reject bad accesses, applies the
 * planned fault, then runs the handler or uses the setting on the server, and turns exceptions
 * into returned errors. The handler maps have no lock, so they must be filled during construction,
 * before other threads can use the object. Settings belong to the server under the object's name,
 * so objects of the same name share them.
 */
#include "simulator/instrument/sim_object.h"

#include <stdexcept>

#include "kvostd/mt/current_thread_id.h"
#include "kvostd/mt/time_source.h"

namespace kelvora::simulator::instrument {

namespace {

QString kind_text(member_kind kind) {
    return kind == member_kind::property ? QStringLiteral("property") : QStringLiteral("method");
}

// A value of `type` as a freshly created variable holds it.
QVariant default_of(int type) {
    if (type == QMetaType::Void) return {};
    // A sub-object needs its own form of null, an interface variant without an object. Void and
    // any-variant members have no single type and stay invalid; the last line default-constructs
    // the rest, so an int is 0 and a string is empty.
    if (type == sub_object_type) return automation::sub_object_variant(nullptr);
    if (type == QMetaType::QVariant) return {};
    return QVariant(type, nullptr);
}

void sleep_simulated(double seconds) {
    kvostd::mt::sleep_for(
        std::chrono::duration_cast<kvostd::mt::time_source::duration>(std::chrono::duration<double>(seconds)));
}

}  // namespace

QVariant share_sub_object(sim_object* object) {
    if (object) object->add_ref();
    return automation::sub_object_variant(object);
}

// The server pointer must be initialised before the connection number, which is read through it;
// the declaration order in the class ensures this. The number stays fixed for the object's life,
// so once the server's number differs, check fails every access to this object.
sim_object::sim_object(std::shared_ptr<controller_server> server, const QString& object_name)
    : server_(std::move(server)), table_(table_of(object_name)), connection_(server_->connection()) {
    ++server_->live_objects_;
    log(call_kind::create, QString(), {}, {}, std::nullopt);
}

sim_object::~sim_object() {
    // Logged first, so this release stands in the log before those of children that go with it. A
    // child the program still holds lives on, because only this object's own reference is dropped.
    log(call_kind::release, QString(), {}, {}, std::nullopt);
    for (auto& [name, child] : children_) child->release();
    --server_->live_objects_;
}

void sim_object::on_sub_object(const char* member, std::function<sim_object*()> make) {
    const member_spec& spec = spec_of(member, member_kind::property);
    on_read(member, [this, name = spec.name, make = std::move(make)] {
        // The lock is held while `make` runs, so two threads reading for the first time get the
        // same child. `make` must therefore not read a sub-object property of this same object:
        // the mutex is not recursive.
        std::lock_guard lock(children_mutex_);
        auto& child = children_[name];
        if (!child) child = make();
        return share_sub_object(child);
    });
}

// Ties each registration to the table, so a misspelt member stops the construction of the object
// instead of leaving a handler that is never reached.
const member_spec& sim_object::spec_of(const char* member, member_kind kind) const {
    const member_spec* spec = table_.find(QString::fromLatin1(member));
    if (!spec || spec->kind != kind) {
        throw std::logic_error(object_name().toStdString() + " has no " + kind_text(kind).toStdString() + " " + member);
    }
    return *spec;
}

void sim_object::on_read(const char* member, getter_fn getter) {
    // Keyed by the table's spelling, which dispatch also uses for its lookup. Registering a member
    // again replaces the earlier handler.
    getters_[spec_of(member, member_kind::property).name] = std::move(getter);
}

void sim_object::on_write(const char* member, setter_fn setter) {
    const member_spec& spec = spec_of(member, member_kind::property);
    if (spec.read_only) throw std::logic_error(object_name().toStdString() + "." + member + " is read-only");
    setters_[spec.name] = std::move(setter);
}

void sim_object::on_call(const char* member, method_fn method) {
    methods_[spec_of(member, member_kind::method).name] = std::move(method);
}

void sim_object::default_setting(const char* member, const QVariant& value) {
    const member_spec& spec = spec_of(member, member_kind::property);
    // A value already on the server wins, so creating the object again does not reset what a
    // program wrote.
    if (!server_->setting(object_name(), spec.name).isValid()) server_->store(object_name(), spec.name, value);
}

// Names outside the table are allowed here and in store, so handlers can keep state that is not a
// member. Until stored, such a name gives an invalid variant, which converts to 0 or false.
QVariant sim_object::setting(const char* member) const {
    const QString name = QString::fromLatin1(member);
    const QVariant v = server_->setting(object_name(), name);
    if (v.isValid()) return v;
    const member_spec* spec = table_.find(name);
    return spec ? default_of(spec->type) : QVariant();
}

void sim_object::store(const char* member, const QVariant& value) {
    server_->store(object_name(), QString::fromLatin1(member), value);
}

automation_error sim_object::error(int code, const QString& description) const {
    return automation_error{code, QStringLiteral("Simulated controller ") + object_name(), description, QString()};
}

void sim_object::refuse(int code, const QString& description) const {
    // Leaves the handler at once; dispatch catches this and returns it as the call's error. Code
    // after a refuse can rely on the condition that was tested.
    throw automation_failure(error(code, description));
}

namespace {

automation::dispatch_result as_result(std::optional<automation_error> failure) {
    return failure ? automation::dispatch_result::failure(std::move(*failure)) : automation::dispatch_result::success();
}

}  // namespace

automation::dispatch_result sim_object::get_property(const QString& member, QVariant& value) {
    QVariantList none;
    return as_result(dispatch(access::get, member, none, value));
}

automation::dispatch_result sim_object::put_property(const QString& member, const QVariant& value) {
    // Wrapped as a one-element list so that check tests the value in the same way as a method
    // argument.
    QVariantList arguments{value};
    QVariant ignored;
    return as_result(dispatch(access::put, member, arguments, ignored));
}

automation::dispatch_result sim_object::invoke(const QString& member, QVariantList& arguments, QVariant& result) {
    return as_result(dispatch(access::call, member, arguments, result));
}

// Changes nothing and reports the first rule broken. The test for a missing spec has to come
// before the later ones, which all dereference it.
std::optional<automation_error> sim_object::check(access kind, const member_spec* spec, const QString& member,
                                                  const QVariantList& arguments) const {
    if (connection_ != server_->connection()) {
        return error(error_code::disconnected, QStringLiteral("The object invoked has disconnected from its clients."));
    }
    if (!spec) return error(error_code::unknown_name, QStringLiteral("Unknown name: ") + member);
    const bool wants_property = kind != access::call;
    // Invoking the property Points, for example, gives "Points is a property, not a method".
    if (wants_property != (spec->kind == member_kind::property)) {
        return error(error_code::member_not_found,
                     member + QStringLiteral(" is a ") + kind_text(spec->kind) + QStringLiteral(", not a ") +
                         kind_text(wants_property ? member_kind::property : member_kind::method));
    }
    if (kind == access::put && spec->read_only) {
        return error(error_code::member_not_found, member + QStringLiteral(" is read-only"));
    }
    // A read expects no arguments, a write one of the property's type, and a call the declared
    // parameters, so a single comparison serves all three.
    std::vector<int> expected;
    if (kind == access::put) expected.push_back(spec->type);
    if (kind == access::call) {
        for (const auto& p : spec->parameters) expected.push_back(p.type);
    }
    if (static_cast<std::size_t>(arguments.size()) != expected.size()) {
        return error(error_code::bad_parameter_count,
                     member + QStringLiteral(" takes ") + QString::number(expected.size()) +
                         QStringLiteral(" arguments, not ") + QString::number(arguments.size()));
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const QVariant& a = arguments[static_cast<int>(i)];
        if (expected[i] == QMetaType::QVariant) continue;  // the member takes any variant
        // The match is exact, with no conversion: an int sent for a double parameter is refused,
        // although QVariant could convert it. Positions in the message count from 1.
        if (a.userType() != expected[i]) {
            return error(error_code::type_mismatch, member + QStringLiteral(" argument ") + QString::number(i + 1) +
                                                        QStringLiteral(" must be ") + type_name(expected[i]) +
                                                        QStringLiteral(", not ") + QString::fromLatin1(a.typeName()));
        }
    }
    return std::nullopt;
}

std::optional<automation_error> sim_object::dispatch(access kind, const QString& member, QVariantList& arguments,
                                                     QVariant& result) {
    const member_spec* spec = table_.find(member);
    // Copied before the handler runs, because a method gets the list by reference and may change
    // it; the log must show what the caller sent.
    const QVariantList sent = arguments;
    const call_kind logged = kind == access::get   ? call_kind::get
                             : kind == access::put ? call_kind::put
                                                   : call_kind::call;
    // A rejected access returns before the fault plan is asked, so it takes no planned fault and
    // no latency.
    if (auto failure = check(kind, spec, member, arguments)) {
        log(logged, member, sent, {}, failure);
        return failure;
    }
    const fault_plan::decision fault = server_->faults().next(object_name(), member);
    // Latency passes on the simulated time line, outside every lock.
    sleep_simulated(fault.latency);
    // A planned error skips the whole block below, so neither the world nor a setting changes.
    std::optional<automation_error> failure = fault.error;
    if (!failure) {
        try {
            // A scripted answer replaces the handler as well: a write that meets one stores
            // nothing.
            if (fault.answer) {
                result = *fault.answer;
            } else if (fault.no_effect) {
                // Succeeds without acting. Even a read gives the default of the type here, not the
                // stored value.
                result = kind == access::put ? QVariant() : default_of(spec->type);
            } else if (kind == access::get) {
                const auto it = getters_.find(spec->name);
                if (it != getters_.end()) {
                    result = it->second();
                } else if (spec->read_only) {
                    refuse(error_code::not_implemented, member + QStringLiteral(" is not simulated"));
                } else {
                    result = setting(spec->name.toLatin1().constData());
                }
            } else if (kind == access::put) {
                const auto it = setters_.find(spec->name);
                if (it != setters_.end()) {
                    it->second(arguments.front());
                } else {
                    server_->store(object_name(), spec->name, arguments.front());
                }
            } else {
                const auto it = methods_.find(spec->name);
                if (it == methods_.end()) {
                    refuse(error_code::not_implemented, member + QStringLiteral(" is not simulated"));
                }
                result = it->second(arguments);
                if (spec->type == QMetaType::Void) result = QVariant();
            }
        } catch (const automation_failure& e) {
            // A handler's own error keeps its code, while other standard exceptions become the
            // general failure with their text.
            failure = e.error();
        } catch (const std::exception& e) {
            failure = error(error_code::failed, QString::fromStdString(e.what()));
        }
    }
    if (failure) {
        // Clears whatever the result held, so that a failed access hands back only an empty value
        // of the member's type.
        result = kind == access::put ? QVariant() : default_of(spec->type);
    }
    log(logged, member, sent, result, failure);
    return failure;
}

void sim_object::log(call_kind kind, const QString& member, const QVariantList& arguments, const QVariant& answer,
                     const std::optional<automation_error>& failure) const {
    // Tested first, so that a disabled log costs no copying of arguments and answers.
    if (!server_->calls().enabled()) return;
    call_entry e;
    e.object = object_name();
    e.member = member;
    e.kind = kind;
    e.arguments = arguments;
    for (const auto& a : arguments) e.argument_types << QString::fromLatin1(a.typeName());
    e.answer = answer;
    if (failure) e.error = failure->code;
    e.thread = kvostd::mt::current_thread_id();
    // Simulated time. Dispatch logs after the latency and the handler, so for an accepted access
    // this marks its end, not its start.
    e.time = server_->the_world().now();
    server_->calls().record(std::move(e));
}

}  // namespace kelvora::simulator::instrument
