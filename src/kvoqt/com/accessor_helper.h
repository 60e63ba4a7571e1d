#pragma once

// The call pattern of every accessor: the calling thread hands one access to
// the COM thread and waits for it; the access touches the controller only
// while the client is connected and otherwise leaves the value-initialised
// result (0, 0.0, false, an empty text, path or list). An exception of the
// access reaches the caller, who then takes none of the operation's further
// steps. Accessor operations must not be called on the COM thread (they
// throw std::logic_error there: the call would wait for itself).
//
// The second base of every accessor implementation; it holds the client,
// which it does not own.
//
// The three kinds of access go through the wrappers' meta objects: a
// property is read as its declared type, written as a QVariant of its
// declared type, and a method is invoked by qt_metacall with its index looked
// up by signature and an argument array of the result's address (null for
// none) followed by the arguments' addresses, each of the parameter's
// declared type; reference parameters come back changed.

#include <QObject>
#include <QString>
#include <QVariant>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kvoqt/com/com_client_qt.h"
#include "kvoqt/com/kelvora_v2700/method_index.h"

namespace kelvora::kvoqt::com {

class accessor_helper {
public:
    explicit accessor_helper(com_client_qt* client) : client_(client) {}
    virtual ~accessor_helper() = default;

    accessor_helper(const accessor_helper&) = delete;
    accessor_helper& operator=(const accessor_helper&) = delete;

protected:
    // Runs access(client) on the COM thread when connected and returns its
    // result; Result{} when not connected.
    template <class Result, class Access>
    Result com_access(Access&& access) const {
        return client_->call<Result>([this, &access]() -> Result {
            if constexpr (std::is_void_v<Result>) {
                if (client_->is_connected()) access(*client_);
            } else {
                if (!client_->is_connected()) return Result{};
                return access(*client_);
            }
        });
    }

    template <class Value>
    static Value read_property(QObject& object, const char* name) {
        return object.property(name).template value<Value>();
    }

    // `value` must hold the property's declared type (int, never qlonglong).
    static void write_property(QObject& object, const char* name, const QVariant& value) {
        object.setProperty(name, value);
    }

    // Invokes the method of `signature` ("GetAxisValue(int)") with
    // `arguments`, each of the parameter's declared type; reference
    // parameters are written back into them.
    template <class Result, class Wrapper, class... Arguments>
    static Result invoke(Wrapper& object, const char* signature, Arguments&&... arguments) {
        const int index = Kelvora_V2700::method_index<Wrapper>(signature);
        if constexpr (std::is_void_v<Result>) {
            void* argv[] = {nullptr, address_of(arguments)...};
            object.qt_metacall(QMetaObject::InvokeMetaMethod, index, argv);
        } else {
            Result result{};
            void* argv[] = {&result, address_of(arguments)...};
            object.qt_metacall(QMetaObject::InvokeMetaMethod, index, argv);
            return result;
        }
    }

    // Property and method access on one of the client's controller objects,
    // named by its getter (&com_client_qt::scan), through com_access.
    template <class Value, class Getter>
    Value read_from(Getter object, const char* property) const {
        return com_access<Value>(
            [object, property](com_client_qt& c) { return read_property<Value>(*(c.*object)(), property); });
    }

    template <class Getter>
    void write_to(Getter object, const char* property, const QVariant& value) const {
        com_access<void>([object, property, &value](com_client_qt& c) { write_property(*(c.*object)(), property, value); });
    }

    template <class Result, class Getter, class... Arguments>
    Result call_on(Getter object, const char* signature, Arguments&&... arguments) const {
        return com_access<Result>([object, signature, &arguments...](com_client_qt& c) {
            return invoke<Result>(*(c.*object)(), signature, arguments...);
        });
    }

    // Texts go to the controller as QObject::tr of their UTF-8 bytes (no
    // translation is installed) and come back as UTF-8.
    static QString to_controller_text(const std::string& text);
    static std::string from_controller_text(const QString& text);
    static QString to_controller_path(const std::filesystem::path& path);
    static std::filesystem::path from_controller_path(const QString& text);
    // A list answer: empty for a null, typeless or non-sequence variant; an
    // int element as it is, others converted by Qt (2.6 gives 3), an
    // unconvertible one 0.
    static std::vector<int> to_int_vector(const QVariant& list);

    // Poll events owned by this accessor.
    void add_poll_event(std::function<bool()> condition, std::function<void()> action) {
        client_->add_poll_event(std::move(condition), std::move(action), this);
    }
    void remove_poll_events() { client_->remove_poll_events(this); }

    const com_timing& timing() const { return client_->timing(); }

    com_client_qt* const client_;

private:
    template <class T>
    static void* address_of(T& value) {
        return const_cast<void*>(static_cast<const void*>(std::addressof(value)));
    }
};

}  // namespace kelvora::kvoqt::com
