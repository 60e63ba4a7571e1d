/*
 * Binds the members of `Scan` to the world's scanner and to settings kept on the server. The
 * constructor registers one handler per member; later accesses reach them through sim_object's
 * dispatch, which has already checked argument count and types, so the handlers index their
 * arguments directly. Size, resolution and timing are read from the settings when a call needs
 * them. Line data is not recorded during a frame: topography_line computes it on request from the
 * settings, the tip position and the seeded noise.
 */
#include "simulator/instrument/scan_object.h"

#include <cmath>

namespace kelvora::simulator::instrument {

scan_object::scan_object(std::shared_ptr<controller_server> owner)
    : sim_object(std::move(owner), QStringLiteral("Scan")) {
    default_setting("ImageWidth", 20e-6);
    default_setting("ImageHeight", 20e-6);
    default_setting("Points", 256);
    default_setting("Lines", 256);
    default_setting("Scantime", 1.0);

    // The centre settings read back what was asked; the scanner gets there in time.
    on_write("CenterPosX", [this](const QVariant& v) {
        // A property with a write handler is no longer stored by dispatch, so the handler must do
        // it or reads would miss the new value. The move needs both coordinates, so the other axis
        // comes from its setting: writing 5e-6 while CenterPosY holds 2e-6 moves to (5e-6, 2e-6).
        store("CenterPosX", v);
        the_world().scanner_move_centre(v.toDouble(), setting("CenterPosY").toDouble());
    });
    on_write("CenterPosY", [this](const QVariant& v) {
        store("CenterPosY", v);
        the_world().scanner_move_centre(setting("CenterPosX").toDouble(), v.toDouble());
    });

    // Makes the start handler for one direction and remembers that direction for a later plain
    // Start. With the defaults the scanner gets 256 lines of 1.0 s, a frame of 256 s.
    auto frame = [this](bool upward) {
        return [this, upward](QVariantList&) {
            store("FrameUpward", upward);
            the_world().scanner_start_frame(setting("Scantime").toDouble(), setting("Lines").toInt(), upward);
            return QVariant();
        };
    };
    on_call("StartFrameUp", frame(true));
    on_call("StartFrameDown", frame(false));
    on_call("Start", [this](QVariantList&) {
        // A plain start scans in the direction of the last frame (upward at first).
        const QVariant last = server().setting(object_name(), QStringLiteral("FrameUpward"));
        // The direct server lookup keeps "never set" apart from false. setting() would give a
        // value that converts to false, and the first Start would scan downward.
        the_world().scanner_start_frame(setting("Scantime").toDouble(), setting("Lines").toInt(),
                                        !last.isValid() || last.toBool());
        return QVariant();
    });
    on_call("Pause", [this](QVariantList&) {
        the_world().scanner_pause_frame();
        return QVariant();
    });
    on_call("Stop", [this](QVariantList&) {
        the_world().scanner_stop();
        return QVariant();
    });
    on_call("IsScanning", [this](QVariantList&) { return QVariant(the_world().scanner_busy()); });
    on_call("IsPaused", [this](QVariantList&) { return QVariant(the_world().scanner_frame_paused()); });
    on_call("Currentline", [this](QVariantList&) { return QVariant(the_world().scanner_current_line()); });
    // 0 upward, 1 downward.
    on_call("GetFrameDir", [this](QVariantList&) { return QVariant(the_world().scanner_frame_upward() ? 0 : 1); });

    // Prescan and capture are flags of the controller's own: nothing in the world moves for them.
    auto flag = [this](const char* name, bool value) {
        // The closure keeps the bare pointer, so `name` must be a string literal or otherwise
        // outlive the object.
        return [this, name, value](QVariantList&) {
            store(name, value);
            return QVariant();
        };
    };
    on_call("StartPrescan", flag("Prescanning", true));
    on_call("StopPrescan", flag("Prescanning", false));
    on_call("IsScanningPrescan", [this](QVariantList&) { return QVariant(setting("Prescanning").toBool()); });
    on_call("StartCapture", flag("Capturing", true));
    on_call("StopCapture", flag("Capturing", false));
    on_call("IsCapturing", [this](QVariantList&) { return QVariant(setting("Capturing").toBool()); });

    on_call("ImageSize", [this](QVariantList& a) {
        store("ImageWidth", a[0]);
        store("ImageHeight", a[1]);
        return QVariant();
    });
    on_call("ShowWindow", [this](QVariantList& a) {
        store("WindowShown", a[0].toInt());
        return QVariant();
    });
    // The simulated sample is level: a slope correction takes a second and finds no slope.
    on_call("StartSlopeCorrection", [this](QVariantList&) {
        // IsSlopeCorrectionRunning asks for the activity by this same text, so the two strings
        // must stay equal. The zero slopes can be read at once, before the second has passed.
        the_world().begin_activity("slope correction", 1.0);
        store("SlopeX", 0.0);
        store("SlopeY", 0.0);
        return QVariant();
    });
    on_call("IsSlopeCorrectionRunning",
            [this](QVariantList&) { return QVariant(the_world().activity_running("slope correction")); });
    // Lines are computed from the sample when asked; there is no buffer to delete.
    on_call("DeleteBuffer", [](QVariantList&) { return QVariant(); });

    // The limit is the Lines setting, not the progress of the frame: with 256 lines, 255 is
    // answered even if not yet scanned, and 256 is refused.
    auto checked_line = [this](const QVariant& v) {
        const int line = v.toInt();
        if (line < 0 || line >= setting("Lines").toInt()) {
            refuse(error_code::invalid_argument, QStringLiteral("no scan line ") + QString::number(line));
        }
        return line;
    };
    on_call("GetLine2",
            [this, checked_line](QVariantList& a) { return QVariant(topography_line(checked_line(a[2]))); });
    on_call("GetLine", [this, checked_line](QVariantList& a) {
        QStringList parts;
        for (const QVariant& v : topography_line(checked_line(a[2]))) parts << QString::number(v.toInt());
        return QVariant(parts.join(QLatin1Char(' ')));
    });
}

QVariantList scan_object::topography_line(int line) const {
    world& w = the_world();
    const int points = std::max(0, setting("Points").toInt());
    const int lines = std::max(1, setting("Lines").toInt());
    const double width = setting("ImageWidth").toDouble();
    const double height = setting("ImageHeight").toDouble();
    const double rotation = setting("Rotation").toDouble() * M_PI / 180.0;
    const point_xy tip = w.tip_sample_point();
    // The frame count is one of the noise keys: asking for a line again within a frame repeats its
    // noise, while the next frame gets new values.
    const std::int64_t frame = w.scanner_frame_count();
    QVariantList values;
    // Samples sit at pixel centres, symmetric about the scan centre: 256 points over 20e-6 run
    // from u = -9.96e-6 to +9.96e-6.
    for (int i = 0; i < points; ++i) {
        // Offsets of the scanner from its centre, rotated with the frame.
        const double u = (points > 1 ? (i + 0.5) / points - 0.5 : 0.0) * width;
        const double v = ((line + 0.5) / lines - 0.5) * height;
        const double dx = u * std::cos(rotation) - v * std::sin(rotation);
        const double dy = u * std::sin(rotation) + v * std::cos(rotation);
        // The tip moves over the sample as the scanner does: -x, +y.
        const double h = w.specimen().height_at(tip.x - dx, tip.y + dy) +
                         height_noise * w.noise().gaussian("scan line", {frame, line, i});
        // Rounds to whole picometres: 1.2346e-9 m gives 1235. An int holds heights up to about 2.1
        // mm.
        values << static_cast<int>(std::lround(h * 1e12));
    }
    return values;
}

}  // namespace kelvora::simulator::instrument
