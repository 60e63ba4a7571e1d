#pragma once

// The member tables of the simulated controller's automation objects: for
// each of the fourteen objects every property and method the program uses,
// with its Qt types. The server accepts exactly these members; a name that
// is not in the table, a property used as a method (or the reverse), a write
// of a read-only property, a wrong argument count or an argument of another
// Qt type is an automation error. Strict tables catch misspelt members and
// variants of the wrong width (qlonglong for int, float for double).

#include <QMetaType>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace kelvora::simulator::instrument {

enum class member_kind { property, method };

// A property that yields another automation object. Its Qt type is the
// automation stand-in's interface pointer, known only where it is registered.
inline constexpr int sub_object_type = -1;

struct parameter_spec {
    int type = QMetaType::UnknownType;  // QMetaType id
    bool by_reference = false;          // in/out: the server's value comes back
};

struct member_spec {
    QString name;
    member_kind kind = member_kind::property;
    // Property: its type. Method: its result type, QMetaType::Void for none.
    int type = QMetaType::Void;
    std::vector<parameter_spec> parameters;
    bool read_only = false;  // properties only
};

class member_table {
public:
    member_table(QString object_name, std::vector<member_spec> members);

    const QString& object_name() const { return object_name_; }
    const std::vector<member_spec>& members() const { return members_; }
    // The member of exactly this name (case matters), or null.
    const member_spec* find(const QString& name) const;

private:
    QString object_name_;
    std::vector<member_spec> members_;
};

// The fourteen objects by name: "Application", "Approach", "Scan", "Stage",
// "Spec", "Video", "System", "OperatingMode", "ZController", "ScanHead",
// "ThermalTuning", "CantileverList", "DeflectionCalibration", "BatchManager".
const std::vector<QString>& object_names();
// std::out_of_range for another name.
const member_table& table_of(const QString& object_name);

// "int", "double", "bool", "QString", "QVariant", "void", or the automation
// stand-in's interface pointer for a sub-object: the names the call log and
// errors show.
QString type_name(int type);

}  // namespace kelvora::simulator::instrument
