/*
 * Serves the calibration side's cantilever list by index. Every member fetches the list anew, so a
 * replaced list shows at once, and a Count read earlier may no longer fit it.
 */
#include "simulator/instrument/cantilever_list_object.h"

#include "simulator/instrument/calibration_side.h"

namespace kelvora::simulator::instrument {

cantilever_list_object::cantilever_list_object(std::shared_ptr<controller_server> owner)
    : sim_object(std::move(owner), QStringLiteral("CantileverList")) {
    calibration_side& side = server().calibration();
    on_read("Count", [&side] { return QVariant(static_cast<int>(side.cantilevers().size())); });
    // Copies the list once and does both the range check and the access on that copy, so a
    // replacement in between cannot make the index invalid. The entry is returned by value because
    // the copy ends with the call.
    auto entry = [this, &side](const QVariant& index) {
        const auto list = side.cantilevers();
        const int i = index.toInt();
        if (i < 0 || static_cast<std::size_t>(i) >= list.size()) {
            refuse(error_code::invalid_argument, QStringLiteral("no cantilever ") + QString::number(i));
        }
        return list[static_cast<std::size_t>(i)];
    };
    on_call("GUID", [entry](QVariantList& a) { return QVariant(entry(a[0]).guid); });
    on_call("name", [entry](QVariantList& a) { return QVariant(entry(a[0]).name); });
    on_call("Manufacturer", [entry](QVariantList& a) { return QVariant(entry(a[0]).manufacturer); });
    on_call("Property", [this, entry](QVariantList& a) {
        const auto e = entry(a[0]);
        const int n = a[1].toInt();
        // The sign is checked before the cast, which would turn a negative number into a huge
        // index.
        if (n < 0 || n >= static_cast<int>(e.properties.size())) {
            refuse(error_code::invalid_argument, QStringLiteral("no cantilever property ") + QString::number(n));
        }
        return QVariant(e.properties[static_cast<std::size_t>(n)]);
    });
}

}  // namespace kelvora::simulator::instrument
