/*
 * Forwards property and method calls by name to a server's dispatch interface and turns failures
 * into a log line, a signal and a default value. A call first passes reachable(), which checks for
 * an object and the right thread, then goes to the server, and its outcome runs through
 * succeeded(), which hands errors to report(). Typed access adds convert_result() on the returned
 * variant. attach() ties the wrapper to the thread that calls it.
 */
#include "platform/automation/automation_object.h"

#include "kvostd/util/log.h"
#include "platform/automation/apartment.h"
#include "platform/automation/server_registry.h"

namespace kelvora::platform::automation {

namespace {

void log_line(kvostd::util::log_level level, const QString& text) {
    kvostd::util::log(level, "automation", text.toStdString());
}

const QString stand_in_source = QStringLiteral("automation");

}  // namespace

automation_object::automation_object(QObject* parent) : QObject(parent) {}

automation_object::automation_object(dispatch_interface* object, QObject* parent) : QObject(parent) {
    if (!object) return;
    // This reference is the wrapper's own and is the one clear() drops. For a fresh object the
    // count goes from 1 to 2; internalRelease() brings it back to 1 and clear() to 0.
    object->add_ref();
    attach(object);
    incoming_reference_ = true;
}

automation_object::~automation_object() {
    clear();
}

void automation_object::attach(dispatch_interface* object) {
    object_ = object;
    home_thread_ = std::this_thread::get_id();
}

bool automation_object::setControl(const QString& clsid) {
    // The old object goes before anything is checked, so a failed call leaves the wrapper null and
    // not on its previous control.
    clear();
    if (!apartment_initialised()) {
        log_line(kvostd::util::log_level::warning,
                 QStringLiteral("setControl() apartment not initialised on this thread"));
        return false;
    }
    const server_factory factory = server_registry::instance().find(clsid);
    if (!factory) {
        log_line(kvostd::util::log_level::warning, QStringLiteral("setControl() no server registered for ") + clsid);
        return false;
    }
    dispatch_interface* object = factory();
    if (!object) {
        log_line(kvostd::util::log_level::warning,
                 QStringLiteral("setControl() the server for ") + clsid + QStringLiteral(" created no object"));
        return false;
    }
    // incoming_reference_ is false here, so a later internalRelease() does nothing and cannot drop
    // the only reference.
    attach(object);  // the factory's reference is ours
    control_ = clsid;
    return true;
}

QString automation_object::control() const {
    return control_;
}

bool automation_object::isNull() const {
    return object_ == nullptr;
}

void automation_object::clear() {
    if (!object_) return;
    dispatch_interface* object = object_;
    // The members are reset before release(), which may run server code: a call that comes back
    // into this wrapper then finds it null and cannot release a second time.
    object_ = nullptr;
    // An incoming reference that was not handed over stays the caller's; only one release follows.
    incoming_reference_ = false;
    control_.clear();
    object->release();
}

void automation_object::internalRelease() {
    if (!object_ || !incoming_reference_) return;
    incoming_reference_ = false;
    object_->release();
}

QVariant automation_object::dynamicCall(const char* function, const QVariantList& arguments) {
    const QByteArray text(function);
    const int parenthesis = text.indexOf('(');
    QVariant value;
    // Only the text before the parenthesis counts as the name: "Move(int,int)" invokes "Move", and
    // the listed types are ignored.
    if (parenthesis >= 0) {
        const QByteArray name = text.left(parenthesis).trimmed();
        // The server may write into the argument list, so it gets a copy; values handed back this
        // way are dropped. call_method_in_out() is the way to receive them.
        QVariantList in_out = arguments;
        invoke(name.constData(), in_out, value);
    } else if (arguments.isEmpty()) {
        get(function, value);
    } else {
        // Arguments after the first are ignored, and the returned value stays invalid for a write,
        // whether it succeeds or not.
        write_property(function, arguments.front());
    }
    return value;
}

void automation_object::write_property(const char* name, const QVariant& value) {
    if (!reachable(name)) return;
    succeeded(name, object_->put_property(QString::fromUtf8(name), value));
}

bool automation_object::call_method_in_out(const char* name, QVariantList& arguments) {
    // The server works on a copy, so one that changes some arguments and then fails leaves the
    // caller's list as it was.
    QVariantList returned = arguments;
    QVariant result;
    if (!invoke(name, returned, result)) return false;
    // Arguments are matched by position, so a list of another length is refused: two sent and
    // three returned reports bad_parameter_count.
    if (returned.size() != arguments.size()) {
        report(name, {error_code::bad_parameter_count,
                      stand_in_source,
                      QStringLiteral("the server changed the number of arguments"),
                      {}});
        return false;
    }
    arguments = std::move(returned);
    return true;
}

bool automation_object::reachable(const char* member) {
    if (!object_) return false;
    if (std::this_thread::get_id() != home_thread_) {
        report(member, {error_code::wrong_thread,
                        stand_in_source,
                        QStringLiteral("called from a thread other than the object's own"),
                        {}});
        return false;
    }
    return true;
}

bool automation_object::get(const char* name, QVariant& value) {
    if (!reachable(name)) return false;
    return succeeded(name, object_->get_property(QString::fromUtf8(name), value));
}

bool automation_object::invoke(const char* name, QVariantList& arguments, QVariant& result) {
    if (!reachable(name)) return false;
    return succeeded(name, object_->invoke(QString::fromUtf8(name), arguments, result));
}

bool automation_object::convert_result(const char* member, QVariant& value, int type_id) {
    if (type_id == QMetaType::QVariant || value.userType() == type_id) return true;
    // The type name is taken before convert(), which changes the variant even when the conversion
    // fails.
    const QString from = QString::fromLatin1(value.isValid() ? value.typeName() : "nothing");
    // An invalid value is never converted: a method without a result that is read as, say, int
    // ends in a type mismatch and not in a silent 0.
    if (value.isValid() && value.convert(type_id)) return true;
    report(member, {error_code::type_mismatch,
                    stand_in_source,
                    QStringLiteral("the server's value (") + from + QStringLiteral(") does not convert to ") +
                        QString::fromLatin1(QMetaType::typeName(type_id)),
                    {}});
    return false;
}

bool automation_object::succeeded(const char* member, const dispatch_result& result) {
    if (result.ok()) return true;
    report(member, result.error());
    return false;
}

void automation_object::report(const char* member, const automation_error& error) {
    // The platform's codes are negative as int; the cast makes unknown_name print as 0x80020006.
    log_line(kvostd::util::log_level::debug, QString::fromUtf8(member) + QStringLiteral(": error 0x") +
                                                 QString::number(static_cast<unsigned>(error.code), 16).toUpper() +
                                                 QStringLiteral(" from ") + error.source + QStringLiteral(": ") +
                                                 error.description);
    Q_EMIT exception(error.code, error.source, error.description, error.help);
}

}  // namespace kelvora::platform::automation
