#pragma once

// The server side of one automation object, as the controller software's
// objects present themselves to OZU: a reference count, and properties and
// methods reached by name with variant values.
//
// Every call answers success or an automation error; nothing is thrown across
// this interface. A sub-object crosses as a QVariant holding a
// `dispatch_interface*` (a null pointer is a null interface); the pointer in
// such a variant carries one reference that the receiver owns. Copying the
// variant copies the pointer, not the reference.

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <atomic>
#include <optional>

namespace kelvora::platform::automation {

// The automation error of one failed call: the platform's error code and the
// server's own texts.
struct automation_error {
    int code = 0;
    QString source;
    QString description;
    QString help;
};

// Error codes the stand-in itself reports, with the platform's values, so
// that servers and tests speak the same numbers as the real runtime.
namespace error_code {
// A member name the object does not know.
inline constexpr int unknown_name = static_cast<int>(0x80020006u);
// A value whose type does not fit the member.
inline constexpr int type_mismatch = static_cast<int>(0x80020005u);
// Wrong number of arguments for a method.
inline constexpr int bad_parameter_count = static_cast<int>(0x8002000Eu);
// The server raised an exception of its own.
inline constexpr int exception_occurred = static_cast<int>(0x80020009u);
// An interface used from a thread other than the one it belongs to.
inline constexpr int wrong_thread = static_cast<int>(0x8001010Eu);
}  // namespace error_code

// Success, or the error of a failed call.
class dispatch_result {
public:
    static dispatch_result success() { return dispatch_result(); }
    static dispatch_result failure(automation_error error) { return dispatch_result(std::move(error)); }

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Only meaningful when !ok().
    const automation_error& error() const { return *error_; }

private:
    dispatch_result() = default;
    explicit dispatch_result(automation_error error) : error_(std::move(error)) {}

    std::optional<automation_error> error_;
};

class dispatch_interface {
public:
    // Both return the count after the change. The object may be gone once
    // release() has returned 0.
    virtual unsigned long add_ref() = 0;
    virtual unsigned long release() = 0;

    virtual dispatch_result get_property(const QString& name, QVariant& value) = 0;
    virtual dispatch_result put_property(const QString& name, const QVariant& value) = 0;
    // `arguments` are in parameter order; a server may change them to hand
    // values back through reference parameters. `result` stays invalid for a
    // method without result.
    virtual dispatch_result invoke(const QString& name, QVariantList& arguments, QVariant& result) = 0;

protected:
    // Objects go through release(), never through delete by their users.
    virtual ~dispatch_interface() = default;
};

// A server object whose last release deletes it. It starts with one
// reference, the creator's, which is the one a server factory hands out.
class reference_counted_dispatch : public dispatch_interface {
public:
    reference_counted_dispatch(const reference_counted_dispatch&) = delete;
    reference_counted_dispatch& operator=(const reference_counted_dispatch&) = delete;

    unsigned long add_ref() override;
    unsigned long release() override;
    unsigned long reference_count() const { return count_.load(); }

protected:
    reference_counted_dispatch() = default;

private:
    std::atomic<unsigned long> count_{1};
};

// The variant that carries `object` (null allowed) as a sub-object. The
// caller's reference on `object` travels with it.
QVariant sub_object_variant(dispatch_interface* object);

}  // namespace kelvora::platform::automation

Q_DECLARE_METATYPE(kelvora::platform::automation::dispatch_interface*)
