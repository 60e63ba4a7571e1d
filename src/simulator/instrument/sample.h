#pragma once

// The simulated sample: regions of one material each over a background.
//
// Positions are sample coordinates in metres (the stage frame: the sample
// point under the tip is stage x minus scanner x, stage y plus scanner y).
// A region is an ellipse (a cell-like dome whose height falls off as a
// spherical cap) or a rectangle (a flat plateau). Where regions overlap, the
// one added last lies on top. Heights are in metres above the background,
// Young's modulus in pascals, adhesion in newtons, brightness in 0..1 (what
// an optical camera sees).

#include <cstdint>
#include <vector>

namespace kelvora::simulator::instrument {

struct material {
    double youngs_modulus = 0.0;  // Pa
    double poisson_ratio = 0.0;
    double adhesion = 0.0;    // N, the pull-off force
    double brightness = 0.0;  // 0 dark .. 1 bright
};

enum class region_shape { ellipse, rectangle };

// What is printed on the sample holder: the cameras see it, the tip feels the
// background's material there. Sizes in metres, brightness as a material's.

// A chessboard of 10 x 7 squares (9 x 6 inner corners), the square at its
// low x, low y corner dark, on a light margin one square wide.
struct chessboard_print {
    double centre_x = 0.0;
    double centre_y = 0.0;
    double square = 0.0;
    double light = 0.0;
    double dark = 0.0;
};

// A filled disc.
struct disc_print {
    double centre_x = 0.0;
    double centre_y = 0.0;
    double radius = 0.0;
    double brightness = 0.0;
};

struct sample_region {
    region_shape shape = region_shape::ellipse;
    double centre_x = 0.0;     // m
    double centre_y = 0.0;     // m
    double half_width = 0.0;   // m, semi-axis along x
    double half_height = 0.0;  // m, semi-axis along y
    double height = 0.0;       // m, at the centre (ellipse) or everywhere (rectangle)
    material stuff;
};

class sample {
public:
    explicit sample(material background) : background_(background) {}

    void add_region(const sample_region& region) { regions_.push_back(region); }
    void add_print(const chessboard_print& board) { boards_.push_back(board); }
    void add_print(const disc_print& disc) { discs_.push_back(disc); }

    const std::vector<sample_region>& regions() const { return regions_; }
    // Drawn over the regions: discs, then boards.
    const std::vector<disc_print>& discs() const { return discs_; }
    const std::vector<chessboard_print>& boards() const { return boards_; }
    const material& background() const { return background_; }

    // Height of the surface above the background at (x, y), metres.
    double height_at(double x, double y) const;
    // The material at (x, y): that of the topmost region there, else the background.
    const material& material_at(double x, double y) const;

private:
    // The topmost region containing (x, y), or null; its local height in *h.
    const sample_region* region_at(double x, double y, double* h) const;

    material background_;
    std::vector<sample_region> regions_;
    std::vector<disc_print> discs_;
    std::vector<chessboard_print> boards_;
};

// The sample holder of the motor stage, all of it within the overview
// camera's picture (positions are where the stage puts them under the tip):
//   - the cell sample around the stage origin: glass-like substrate with
//     cell-like regions (100 kPa to 5 MPa, below 300 nm high); the origin
//     itself and the 200 um around it are bare substrate; under the cameras
//     the glass is dim and the cells of the grid a little brighter; three
//     bright clusters, 0.4 to 0.72 mm across and each of its own size, lie
//     between 1.5 and 2 mm from the origin;
//   - beside it three gel pads of known stiffness, 4 mm across, at y 7 mm and
//     x -6, 0 and 6 mm: 200 kPa, 1 MPa and 4 MPa, each a little brighter than
//     the last but all below the object tracker's threshold;
//   - the calibration slide's chessboard (9 x 6 inner corners, 0.6 mm squares,
//     dim, so that the tracker never takes it) centred at (0, -5.2) mm;
//   - a bright mark, 4 mm across, at (6.5, -6) mm: what the automatic
//     lens/stage correlation follows;
//   - for the inverted microscope's camera (400 um across): a bright finder
//     mark printed on the glass, 24 um across, at (50, 50) um, and a
//     reference gel dot of 1 MPa, 80 um across, at (200, 170) um.
// The layout is fixed: it does not depend on the world's seed, so seeds
// differ only in measurement noise.
sample default_sample();

}  // namespace kelvora::simulator::instrument
