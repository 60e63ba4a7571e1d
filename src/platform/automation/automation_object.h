#pragma once

// The client side of one automation object: a QObject that holds one
// reference on a server's dispatch interface and reaches its properties and
// methods by name. The controller's type-library wrappers derive from it and
// declare the members through their Qt meta object.
//
// Failures behave as on the platform this stands in for, never as C++
// exceptions:
// - a call on a null object yields the default of its type and reports
//   nothing;
// - a call that the server fails emits exception() with the server's code
//   and texts, logs one debug line under "automation" and yields the default;
// - a call from a thread other than the one the object was attached on is
//   the platform's wrong-thread error: exception(), the default, and the
//   server is not reached;
// - a server value that does not convert to the member's type is a type
//   mismatch, reported the same way.
//
// An object is created, used and destroyed on one thread, inside that
// thread's apartment (apartment.h).

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <thread>
#include <type_traits>

#include "platform/automation/dispatch_interface.h"

namespace kelvora::platform::automation {

class automation_object : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString control READ control WRITE setControl)

public:
    // An empty (null) object.
    explicit automation_object(QObject* parent = nullptr);
    // An object on `object`, on which it takes a reference of its own; null
    // when `object` is null. The caller keeps its reference unless
    // internalRelease() hands it over.
    explicit automation_object(dispatch_interface* object, QObject* parent = nullptr);
    // Releases the interface.
    ~automation_object() override;

    automation_object(const automation_object&) = delete;
    automation_object& operator=(const automation_object&) = delete;

    // Drops the current object, then creates one of `clsid` through the
    // server registry. Needs an initialised apartment on the calling thread;
    // on failure the object stays null and a warning is logged.
    bool setControl(const QString& clsid);
    // The class identifier of an object made by setControl(); empty
    // otherwise.
    QString control() const;
    bool isNull() const;
    // Releases the object; afterwards isNull().
    void clear();
    // Releases the reference that came with the interface given to the
    // constructor, so that this object owns the one it holds. Does nothing
    // when there is no such reference (null, setControl(), a second call).
    void internalRelease();

    // "Name(...)" calls the method Name with `arguments`; a plain "Name"
    // reads the property, or writes it with the first argument when there is
    // one. Returns the server's value unconverted (invalid on failure).
    QVariant dynamicCall(const char* function, const QVariantList& arguments = {});

Q_SIGNALS:
    void exception(int code, const QString& source, const QString& description, const QString& help);
    void propertyChanged(const QString& name);
    void signal(const QString& name, int argc, void* argv);

protected:
    // Access for the wrappers' declared members; each yields T's default on
    // failure.
    template <class T>
    T read_property(const char* name) {
        QVariant value;
        if (!get(name, value) || !convert_result(name, value, qMetaTypeId<T>())) return T{};
        return value.value<T>();
    }

    void write_property(const char* name, const QVariant& value);

    template <class T>
    T call_method(const char* name, QVariantList arguments = {}) {
        QVariant result;
        const bool done = invoke(name, arguments, result);
        if constexpr (std::is_void_v<T>) {
            return;
        } else {
            if (!done || !convert_result(name, result, qMetaTypeId<T>())) return T{};
            return result.value<T>();
        }
    }

    // A method with reference parameters: `arguments` come back with the
    // server's values. False when the call failed (arguments unchanged).
    bool call_method_in_out(const char* name, QVariantList& arguments);

    // Stores the server's `value` of a reference parameter into `target`;
    // leaves `target` alone and reports a type mismatch when it does not
    // convert.
    template <class T>
    void take_back(const char* name, QVariant value, T& target) {
        if (convert_result(name, value, qMetaTypeId<T>())) target = value.value<T>();
    }

private:
    // False for a null object (silently) and for a call from a foreign
    // thread (reported).
    bool reachable(const char* member);
    bool get(const char* name, QVariant& value);
    bool invoke(const char* name, QVariantList& arguments, QVariant& result);
    bool convert_result(const char* member, QVariant& value, int type_id);
    bool succeeded(const char* member, const dispatch_result& result);
    void report(const char* member, const automation_error& error);
    void attach(dispatch_interface* object);

    dispatch_interface* object_ = nullptr;
    // The reference that came with a constructor's interface and that
    // internalRelease() may drop.
    bool incoming_reference_ = false;
    QString control_;
    std::thread::id home_thread_;
};

}  // namespace kelvora::platform::automation
