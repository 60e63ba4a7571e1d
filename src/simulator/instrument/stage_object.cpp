/*
 * Answers a controller program's requests to the stage by name: the constructor registers handlers
 * for properties and methods, and they turn QVariant arguments into calls on the shared world or
 * into stored settings. Motion lives in the world, so a move runs from appended targets through a
 * commit to position reads that follow it. The instance is kept apart from motion, as a flag and a
 * name in the settings, which the setup, close and query handlers share. Axis numbers pass through
 * one range check before they reach the world.
 */
#include "simulator/instrument/stage_object.h"

#include <pugixml.hpp>

namespace kelvora::simulator::instrument {

namespace {

const QString instance_key = QStringLiteral("InstanceName");
const QString has_instance_key = QStringLiteral("HasInstanceSet");

}  // namespace

// The owner is moved into the base class, so the body reaches the controller through server(). The
// handlers capture this and look up the world when called, so a read gives the state at that
// moment.
stage_object::stage_object(std::shared_ptr<controller_server> owner)
    : sim_object(std::move(owner), QStringLiteral("Stage")) {
    // The controller comes up with its own stage configured.
    if (!server().setting(object_name(), has_instance_key).isValid()) {
        // Stored only when the server has no value for the flag. A stored false still counts as
        // valid, so a closed instance is not replaced by the default when another stage object is
        // built on the same server.
        store("HasInstanceSet", true);
        store("InstanceName", QString::fromLatin1(default_instance_name));
    }

    on_read("HasLastPositionReached", [this] { return QVariant(the_world().stage_last_position_reached()); });
    on_read("IsReferenced", [this] { return QVariant(the_world().stage_referenced()); });
    on_read("HasInstance", [this] { return QVariant(setting("HasInstanceSet").toBool()); });

    on_call("GetAxisMin", [this](QVariantList& a) { return QVariant(world::stage_axis_min(axis_argument(a[0]))); });
    on_call("GetAxisRange", [this](QVariantList& a) { return QVariant(world::stage_axis_range(axis_argument(a[0]))); });
    // The controller counts the zero point from the low end of the axis's
    // travel: the program's reachable area and lens sweep, [zero - range,
    // zero] and +-(range - zero), are then the whole travel for the zero at
    // its middle. Positions stay absolute.
    on_call("GetCurrentAxisZeroPosition", [this](QVariantList& a) {
        // For a travel from -0.05 to 0.05 m with the zero at 0, this answers 0.05. With a range of
        // 0.1 the program then computes [-0.05, 0.05], the true limits.
        const int axis = axis_argument(a[0]);
        return QVariant(the_world().stage_axis_zero(axis) - world::stage_axis_min(axis));
    });
    on_call("GetAxisValue", [this](QVariantList& a) {
        const int axis = axis_argument(a[0]);
        world& w = the_world();
        const point_xyz p = w.stage_position();
        // The position is read as a whole and one coordinate picked: 0 is x, 1 is y, 2 is z. A
        // noise draw of 1.5 shifts the reading by 0.15 nm.
        const double value = axis == 0 ? p.x : axis == 1 ? p.y : p.z;
        // One encoder reading per axis and move: rereading gives the same digits.
        return QVariant(value + encoder_noise * w.noise().gaussian("stage axis", {w.stage_move_count(), axis}));
    });
    // This call hands over one axis and its target; a move of several axes takes several calls
    // before the commit.
    on_call("AppendToMoveTransaction", [this](QVariantList& a) {
        the_world().stage_append(axis_argument(a[0]), a[1].toDouble(), a[2].toBool());
        return QVariant();
    });
    on_call("CommitMoveTransaction", [this](QVariantList&) {
        the_world().stage_commit();
        return QVariant();
    });
    on_call("ClearMoveTransaction", [this](QVariantList&) {
        the_world().stage_clear_transaction();
        return QVariant();
    });
    on_call("GetTransactionCommitCount",
            [this](QVariantList&) { return QVariant(the_world().stage_commits_in_progress()); });
    on_call("Stop", [this](QVariantList&) {
        the_world().stage_stop();
        return QVariant();
    });
    on_call("GetSpeedPercent", [this](QVariantList&) { return QVariant(the_world().stage_speed_percent()); });
    // toInt rounds a fractional percentage to the nearest whole number, so 49.6 is passed on as
    // 50.
    on_call("SetSpeedPercent", [this](QVariantList& a) {
        the_world().set_stage_speed_percent(a[0].toInt());
        return QVariant();
    });
    on_call("ReferenceSearch", [this](QVariantList&) {
        the_world().stage_reference_search();
        return QVariant();
    });
    on_call("GetState", [this](QVariantList&) { return QVariant(the_world().stage_moving() ? 3 : 0); });
    on_call("SetAxisZero", [this](QVariantList& a) {
        the_world().set_stage_axis_zero(axis_argument(a[0]));
        return QVariant();
    });
    on_call("SetZero", [this](QVariantList&) {
        for (int axis = 0; axis < 3; ++axis) the_world().set_stage_axis_zero(axis);
        return QVariant();
    });
    on_call("GetInstanceName", [this](QVariantList&) {
        return QVariant(setting("HasInstanceSet").toBool() ? setting("InstanceName").toString() : QString());
    });
    // The flag is set to false rather than removed, because the constructor takes a missing flag
    // as a fresh controller and would set up the default instance again.
    on_call("CloseInstance", [this](QVariantList&) {
        store("HasInstanceSet", false);
        store("InstanceName", QString());
        return QVariant();
    });
    on_call("SetupInstance", [this](QVariantList& a) {
        pugi::xml_document doc;
        const auto parsed = doc.load_file(a[0].toString().toStdString().c_str());
        // A failed load is not reported to the caller as an error. The call returns normally and
        // drops any earlier instance, so the program learns of it through HasInstance or an empty
        // name.
        if (!parsed || !doc.document_element()) {
            store("HasInstanceSet", false);
            store("InstanceName", QString());
            return QVariant();
        }
        const pugi::xml_attribute name = doc.document_element().attribute("Name");
        store("HasInstanceSet", true);
        // A missing attribute tests false and gives the default name. An attribute that is present
        // but empty tests true, so its empty text becomes the name.
        store("InstanceName", name ? QString::fromUtf8(name.value()) : QString::fromLatin1(default_instance_name));
        return QVariant();
    });
    // Builds the handler for both special operations. The returned lambda holds its own copy of
    // the word, since it is called long after this helper has gone.
    auto special = [](const QString& which) {
        return [which](QVariantList& a) {
            // value, number and text are the last three, passed in and out.
            const int n = a.size();
            // Counted from the end, so the number of leading arguments may vary. With four
            // arguments, value 2.5 and number 7 at indexes 1 and 2 become 3.5 and 8, and the text
            // goes to index 3. The results travel back in the argument list, not in the return
            // value.
            const double value = a[n - 3].toDouble();
            const int number = a[n - 2].toInt();
            a[n - 3] = value + 1.0;
            a[n - 2] = number + 1;
            a[n - 1] = QStringLiteral("simulated ") + which + QStringLiteral(" operation ") + a[0].toString() +
                       QStringLiteral(": value and number each increased by 1");
            return QVariant();
        };
    };
    on_call("SpecialOperationView", special(QStringLiteral("view")));
    on_call("SpecialOperationController", special(QStringLiteral("controller")));
}

// Shared by the handlers that take an axis, so that they accept the same numbers, 0 to 2, and
// refuse others with the same message.
int stage_object::axis_argument(const QVariant& v) const {
    const int axis = v.toInt();
    if (axis < 0 || axis > 2) {
        refuse(error_code::invalid_argument, QStringLiteral("no stage axis ") + QString::number(axis));
    }
    return axis;
}

}  // namespace kelvora::simulator::instrument
