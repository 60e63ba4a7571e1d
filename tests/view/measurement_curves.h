#pragma once

// Curves for the measurement views: the analysis set-up of an offline
// session, and a kvd file of 16 force curves for the session's 4 x 4 grid:
// a flat baseline, an adhesion dip just before contact that deepens from
// curve to curve, and a parabolic rise in contact, so maps and histograms
// show more than one colour. (The curves' tilt correction flattens a curve
// that is one straight line.)

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kvoqt/plot/heightmap_qt.h"
#include "kvoqt/plot/qcustomplot_include.h"
#include "support/kvd_fixture_writer.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "support/qt_harness.h"
#include "view/session_fixture.h"

namespace ozu_test {

// What the session's start job does for the set-up: it configures the
// automated workflow, which then creates its data providers.
inline void configure_for_analysis(session_fixture& session) {
    const std::filesystem::path data_folder = session.data_home() / "data";
    std::filesystem::create_directories(data_folder);
    session.main_workflow().set_hardware_setup(data_folder.wstring(), 0);
}

// Groups 0 and 1 (forward and backward), each with the force on channel 0
// and the z position on channel 7, as the spectroscopy core reads them by
// default. Samples are multiples of 4, which the library keeps exactly.
inline void write_grid_curves(const std::filesystem::path& path) {
    constexpr std::int32_t curves = session_fixture::grid_points * session_fixture::grid_points;
    constexpr std::int32_t points = 32;
    constexpr std::int32_t contact = 16;
    kvd_fixture fixture;
    for (int g = 0; g < 2; ++g) {
        kvd_fixture_group group;
        group.channels.resize(8);
        kvd_fixture_channel& force = group.channels[0];
        kvd_fixture_channel& z = group.channels[7];
        force.points = z.points = points;
        force.signal_min = -4e-9;
        force.signal_range = 8e-9;
        force.signal_unit = "N";
        z.signal_min = 0.0;
        z.signal_range = 1e-6;
        z.signal_unit = "m";
        for (std::int32_t i = 0; i < curves; ++i) {
            std::vector<std::int32_t> force_line;
            std::vector<std::int32_t> z_line;
            for (std::int32_t k = 0; k < points; ++k) {
                std::int32_t force_sample = 0;
                if (k == contact - 1) force_sample = -(i + 1) * 4000000;
                // The backward curve rises less steeply, so both show.
                if (k >= contact) force_sample = (k - contact) * (k - contact) * (g == 0 ? 400000 : 200000);
                force_line.push_back(force_sample);
                z_line.push_back(k * 4000000);
            }
            force.lines.push_back(std::move(force_line));
            z.lines.push_back(std::move(z_line));
        }
        fixture.groups.push_back(std::move(group));
    }
    fixture.meta = {kvd_meta_group("Cantilever", {kvd_meta_item("Prop0", "[0.2]*[N/m]")})};
    write_kvd_fixture(path, fixture);
}

// Writes the first grid's own recorded file, selects the grid (which makes
// the session load the file as well) and reads it; true once the scalar
// results of a curve are calculated.
inline bool read_grid_curves(session_fixture& session) {
    auto& flow = session.automated();
    const std::filesystem::path curves =
        session.experiment_folder() / session.session().current_measurement_name() / flow.spec_maps()->at(0)->kvd_file;
    write_grid_curves(curves);
    flow.select_grid(0);
    std::atomic<int> finished{0};
    tolvo::sigslot_connection done = flow.data_provider_scalar().calculation_finished_.connect(
        [&finished](auto, auto, const std::string&, void*) { ++finished; });
    flow.read_dataset(curves);
    const bool read = process_events_until([&finished] { return finished > 0; });
    done.disconnect();
    return read;
}

// How many clearly different colours a map's cells show in a picture of
// `pictured` (a widget that holds the map).
inline std::size_t map_cell_colors(const QImage& picture, const QWidget& pictured,
                                   const kelvora::kvoqt::plot::heightmap_qt& map) {
    const QRect cells = map.color_map()->keyAxis()->axisRect()->rect();
    const QPoint origin = map.custom_plot()->mapTo(&pictured, cells.topLeft());
    std::vector<QColor> distinct;
    for (int y = 4; y < cells.height() - 4; y += 8)
        for (int x = 4; x < cells.width() - 4; x += 8) {
            const QColor c = picture.pixelColor(origin + QPoint(x, y));
            bool known = false;
            for (const QColor& d : distinct) known = known || colors_near(c, d, 60.0);
            if (!known) distinct.push_back(c);
        }
    return distinct.size();
}

}  // namespace ozu_test
