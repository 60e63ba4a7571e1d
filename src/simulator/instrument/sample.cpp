#include "simulator/instrument/sample.h"

#include <cmath>

#include "simulator/instrument/seeded_noise.h"

namespace kelvora::simulator::instrument {

const sample_region* sample::region_at(double x, double y, double* h) const {
    for (auto it = regions_.rbegin(); it != regions_.rend(); ++it) {
        const double u = (x - it->centre_x) / it->half_width;
        const double v = (y - it->centre_y) / it->half_height;
        if (it->shape == region_shape::rectangle) {
            if (std::abs(u) <= 1.0 && std::abs(v) <= 1.0) {
                *h = it->height;
                return &*it;
            }
        } else {
            const double r2 = u * u + v * v;
            if (r2 <= 1.0) {
                *h = it->height * std::sqrt(1.0 - r2);
                return &*it;
            }
        }
    }
    *h = 0.0;
    return nullptr;
}

double sample::height_at(double x, double y) const {
    double h = 0.0;
    region_at(x, y, &h);
    return h;
}

const material& sample::material_at(double x, double y) const {
    double h = 0.0;
    const sample_region* r = region_at(x, y, &h);
    return r ? r->stuff : background_;
}

sample default_sample() {
    // Borosilicate-like glass: stiff, little adhesion, dim under the cameras.
    sample s(material{63e9, 0.2, 0.2e-9, 0.2});
    // A fixed generator, not the world's: the layout stays the same for every seed.
    const seeded_noise layout(0x5a4d91e7ULL);
    const int per_side = 8;
    const double pitch = 250e-6;
    for (int i = 0; i < per_side; ++i) {
        for (int j = 0; j < per_side; ++j) {
            const double cx = (i - (per_side - 1) / 2.0) * pitch + 60e-6 * (layout.uniform("x", {i, j}) - 0.5);
            const double cy = (j - (per_side - 1) / 2.0) * pitch + 60e-6 * (layout.uniform("y", {i, j}) - 0.5);
            if (std::hypot(cx, cy) < 200e-6 + 50e-6) continue;  // keep the origin bare
            sample_region cell;
            cell.shape = region_shape::ellipse;
            cell.centre_x = cx;
            cell.centre_y = cy;
            cell.half_width = 20e-6 + 25e-6 * layout.uniform("w", {i, j});
            cell.half_height = cell.half_width * (0.6 + 0.4 * layout.uniform("a", {i, j}));
            cell.height = 100e-9 + 180e-9 * layout.uniform("h", {i, j});
            // Log-uniform between 100 kPa and 5 MPa: cells span decades in stiffness.
            cell.stuff.youngs_modulus = 100e3 * std::pow(50.0, layout.uniform("e", {i, j}));
            cell.stuff.poisson_ratio = 0.5;
            cell.stuff.adhesion = (0.5 + 1.5 * layout.uniform("f", {i, j})) * 1e-9;
            cell.stuff.brightness = 0.3 + 0.15 * layout.uniform("b", {i, j});
            s.add_region(cell);
        }
    }
    // Three bright cell clusters beyond the grid, each of its own size, large
    // enough for the overview camera to follow while the stage moves.
    struct cluster {
        double x, y, half_width, half_height, youngs_modulus;
    };
    for (const cluster& c :
         {cluster{-1.8e-3, 1.2e-3, 200e-6, 170e-6, 300e3}, cluster{1.8e-3, 0.9e-3, 280e-6, 240e-6, 1e6},
          cluster{0.6e-3, -1.6e-3, 360e-6, 300e-6, 3e6}}) {
        sample_region r;
        r.shape = region_shape::ellipse;
        r.centre_x = c.x;
        r.centre_y = c.y;
        r.half_width = c.half_width;
        r.half_height = c.half_height;
        r.height = 250e-9;
        r.stuff = material{c.youngs_modulus, 0.5, 1e-9, 0.9};
        s.add_region(r);
    }
    // Gel pads wide enough to be clicked on in the overview picture and to
    // hold a grid, stiffer towards +x; dimmer than the tracker's threshold.
    struct pad {
        double x, youngs_modulus, brightness;
    };
    for (const pad& p : {pad{-6e-3, 200e3, 0.32}, pad{0.0, 1e6, 0.36}, pad{6e-3, 4e6, 0.40}}) {
        sample_region r;
        r.shape = region_shape::ellipse;
        r.centre_x = p.x;
        r.centre_y = 7e-3;
        r.half_width = r.half_height = 2e-3;
        r.height = 250e-9;
        r.stuff = material{p.youngs_modulus, 0.5, 1e-9, p.brightness};
        s.add_region(r);
    }
    // For the inverted microscope, whose camera sees 400 um around the tip:
    // a reference gel dot of known stiffness beside the bare centre, in the
    // microscope's picture once the lens/stage correlation has stepped the
    // stage 0.1 mm up and 0.1 mm to the right, and far enough from the
    // centre that the tip never lands on it while the motor stage's
    // calibration finds the centre in the overview (within 0.1 mm).
    {
        sample_region dot;
        dot.shape = region_shape::ellipse;
        dot.centre_x = 200e-6;
        dot.centre_y = 170e-6;
        dot.half_width = dot.half_height = 40e-6;
        dot.height = 250e-9;
        dot.stuff = material{1e6, 0.5, 1e-9, 0.36};
        s.add_region(dot);
    }
    // The board lies wholly in the overview picture wherever the stage goes,
    // clear of the chip's patch, and its sweep covers the picture's width
    // on both sides of the centre, where the mark is later followed; its
    // light squares stay below the tracker's threshold. The mark stays in the
    // picture at the correlation's three positions, 15 mm apart.
    s.add_print(chessboard_print{0.0, -5.2e-3, 0.6e-3, 0.38, 0.04});
    s.add_print(disc_print{6.5e-3, -6e-3, 2e-3, 0.9});
    // The microscope's finder mark, printed on the glass beside the tip's
    // start: in the microscope's picture at the stage's start position and at
    // the manual lens/stage correlation's two further stops, 0.1 mm up and
    // 0.1 mm to the right, clear of the cantilever's shadow at all three.
    // Brighter than anything else there, but not so bright that the overview
    // clips the speck it makes at the holder's centre at full light; too
    // small for the overview's object tracker.
    s.add_print(disc_print{50e-6, 50e-6, 12e-6, 0.55});
    return s;
}

}  // namespace kelvora::simulator::instrument
