#pragma once

// A server object for automation tests: answers property reads and method
// calls from tables, fails the members it is told to fail, records every
// call that reaches it, and counts references without ever deleting itself,
// so that a test can check the count after the clients are gone.

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/automation/dispatch_interface.h"

namespace ozu_test {

class scripted_dispatch final : public kelvora::platform::automation::dispatch_interface {
public:
    using automation_error = kelvora::platform::automation::automation_error;
    using dispatch_result = kelvora::platform::automation::dispatch_result;

    enum class call_kind { get, put, invoke };
    struct call {
        call_kind kind;
        QString name;
        QVariantList arguments;  // the written value for put
    };

    // The references a test hands out with the object (a factory's or a
    // parent property's) are counted by the test itself through add_ref().
    scripted_dispatch() = default;
    ~scripted_dispatch() override = default;

    // Answers: a read of a name not in `properties` fails as an unknown name,
    // a sub-object read adds a reference to the sub-object;
    // a write stores into `properties`; a method answers from `results`
    // (invalid when absent) after `on_invoke`, if set, has seen and possibly
    // changed the arguments.
    std::map<QString, QVariant> properties;
    std::map<QString, QVariant> results;
    std::map<QString, automation_error> failures;
    std::function<void(const QString& name, QVariantList& arguments)> on_invoke;

    unsigned long add_ref() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<unsigned long>(++references_);
    }
    unsigned long release() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (references_ == 0) {
            released_without_reference_ = true;
            return 0;
        }
        return static_cast<unsigned long>(--references_);
    }

    dispatch_result get_property(const QString& name, QVariant& value) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({call_kind::get, name, {}});
        if (auto failure = failures.find(name); failure != failures.end())
            return dispatch_result::failure(failure->second);
        auto found = properties.find(name);
        if (found == properties.end())
            return dispatch_result::failure(
                {kelvora::platform::automation::error_code::unknown_name, "scripted", "unknown " + name, {}});
        value = found->second;
        // A sub-object goes out with a reference for the receiver, as from a
        // real server.
        if (value.userType() == qMetaTypeId<kelvora::platform::automation::dispatch_interface*>())
            if (auto* sub_object = value.value<kelvora::platform::automation::dispatch_interface*>())
                sub_object->add_ref();
        return dispatch_result::success();
    }
    dispatch_result put_property(const QString& name, const QVariant& value) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({call_kind::put, name, {value}});
        if (auto failure = failures.find(name); failure != failures.end())
            return dispatch_result::failure(failure->second);
        properties[name] = value;
        return dispatch_result::success();
    }
    dispatch_result invoke(const QString& name, QVariantList& arguments, QVariant& result) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({call_kind::invoke, name, arguments});
        if (auto failure = failures.find(name); failure != failures.end())
            return dispatch_result::failure(failure->second);
        if (on_invoke) on_invoke(name, arguments);
        if (auto found = results.find(name); found != results.end()) result = found->second;
        return dispatch_result::success();
    }

    long references() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return references_;
    }
    bool released_without_reference() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return released_without_reference_;
    }
    std::vector<call> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    long references_ = 0;
    bool released_without_reference_ = false;
    std::vector<call> calls_;
};

}  // namespace ozu_test
