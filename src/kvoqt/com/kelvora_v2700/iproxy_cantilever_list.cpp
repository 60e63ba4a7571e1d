/*
 * Reads the controller's cantilever list entry by entry, with one request for each value.
 */
#include "kvoqt/com/kelvora_v2700/iproxy_cantilever_list.h"

namespace Kelvora_V2700 {

IProxyCantileverList::IProxyCantileverList(kelvora::platform::automation::dispatch_interface* object,
                                           kelvora::platform::automation::automation_object* parent)
    : automation_object(object, parent) {
    // Completes the takeover of the caller's reference, which must not be released again.
    internalRelease();
}

QString IProxyCantileverList::GUID(int index) {
    return call_method<QString>("GUID", {QVariant(index)});
}

// The server name is lower case here, unlike its neighbours; keep it as spelt.
QString IProxyCantileverList::name(int index) {
    return call_method<QString>("name", {QVariant(index)});
}

QString IProxyCantileverList::Manufacturer(int index) {
    return call_method<QString>("Manufacturer", {QVariant(index)});
}

// Neither the index nor the number is checked here, not even against Count.
double IProxyCantileverList::Property(int index, int number) {
    return call_method<double>("Property", {QVariant(index), QVariant(number)});
}

int IProxyCantileverList::read_Count() {
    return read_property<int>("Count");
}

}  // namespace Kelvora_V2700
