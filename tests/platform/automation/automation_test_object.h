#pragma once

// An automation object whose typed access helpers are public, so that tests
// reach them without a wrapper class, and a recorder of its exception signal.

#include <QObject>

#include <vector>

#include "platform/automation/automation_object.h"

namespace automation_test {

class open_object : public kelvora::platform::automation::automation_object {
public:
    using automation_object::automation_object;
    using automation_object::call_method;
    using automation_object::call_method_in_out;
    using automation_object::read_property;
    using automation_object::take_back;
    using automation_object::write_property;
};

struct reported_exception {
    int code;
    QString source;
    QString description;
    QString help;
};

// Collects the object's exception signals on whatever thread emits them;
// read `into` only after that thread is done.
inline void record_exceptions(kelvora::platform::automation::automation_object& object,
                              std::vector<reported_exception>& into) {
    QObject::connect(
        &object, &kelvora::platform::automation::automation_object::exception, &object,
        [&into](int code, const QString& source, const QString& description, const QString& help) {
            into.push_back({code, source, description, help});
        },
        Qt::DirectConnection);
}

}  // namespace automation_test
