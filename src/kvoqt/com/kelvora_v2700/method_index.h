#pragma once

// The index of a wrapper method in its class's meta object, as
// qt_metacall(QMetaObject::InvokeMetaMethod, ...) takes it, found from the
// method's signature. Indices depend on every member a class declares, so
// callers never write them as numbers.

#include <QMetaObject>

namespace Kelvora_V2700 {

// The index of `signature` ("GetLine2(int,int,int,int,int)"; normalized
// first) in `meta`, its base classes included. Looked up once per class and
// signature. Throws std::logic_error naming the signature when the class has
// no such method.
int method_index(const QMetaObject& meta, const char* signature);

template <class Wrapper>
int method_index(const char* signature) {
    return method_index(Wrapper::staticMetaObject, signature);
}

}  // namespace Kelvora_V2700
