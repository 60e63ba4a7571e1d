#include "simulator/cameras/world_cameras.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "platform/camera_grabber/identifiers.h"
#include "simulator/cameras/default_cameras.h"

namespace kelvora::simulator::cameras {

// What a frame needs of the world, read once at its start.
struct world_snapshot {
    instrument::point_xy tip{};
    double gap = 0.0;
    double defocus = 0.0;  // metres between the focus position and the sharp one
};

namespace {

using instrument::focus_camera;

// Brightness of what the optics add to the sample, 0 dark .. 1 bright.
constexpr double chip_brightness = 0.02;
constexpr double cantilever_brightness = 0.03;
constexpr double board_dark = 0.1;
constexpr double board_light = 0.9;
constexpr double air_brightness = 0.55;
constexpr double sample_edge_brightness = 0.3;

constexpr std::int32_t default_exposure = 333;
// Grey level of brightness 1 at illumination 50, the default exposure and
// no gain: the default sample's bright regions stand well above the object
// tracker's threshold while its background stays unclipped at full light.
constexpr double grey_of_white_at_half_light = 204.0;
constexpr double noise_at_unit_gain = 1.5;  // grey levels

// The noise of a frame is a window of a larger field drawn once per frame
// size, at an offset chosen by the frame number: drawing fresh Gaussian
// noise for every pixel of every frame would cost more than the rest of the
// frame together. The field is 8-bit around a zero of 128.
constexpr int noise_margin = 64;
constexpr double noise_zero = 128.0;
constexpr double noise_units_per_sigma = 16.0;

// Drawing coordinates carry this many fractional bits, so that shapes fall
// between pixels as the stage moves.
constexpr int draw_shift = 4;
constexpr double draw_one = 1 << draw_shift;

world_snapshot take_snapshot(instrument::world& w, camera_view view) {
    world_snapshot s;
    s.tip = w.tip_sample_point();
    if (view == camera_view::side) s.gap = w.tip_gap();
    if (view == camera_view::side || view == camera_view::top) {
        const auto f = w.focus(view == camera_view::side ? focus_camera::side : focus_camera::top);
        s.defocus = f.position - f.sharp_position;
    }
    return s;
}

std::int32_t vcd_value(camera_grabber::attached_device* device, const camera_grabber::guid& property,
                       std::int32_t fallback) {
    if (!device) return fallback;
    try {
        return device->vcd().current_value(property, camera_grabber::vcd_element_value());
    } catch (const std::out_of_range&) {
        return fallback;
    }
}

cv::Scalar grey(double brightness) {
    return cv::Scalar(std::clamp(brightness, 0.0, 1.0) * 255.0);
}

constexpr double min_blur = 0.3;  // px; narrower blurs change nothing visible

// The picture blurred by a Gaussian of `sigma` pixels, with 8 more bits:
// rounding a wide blur to whole grey levels would leave steps whose edges
// look sharp. Wide blurs run on a reduced copy, so that their cost stays that
// of a narrow one; the cubic enlargement leaves no kinks at the copy's pixels.
cv::Mat blurred(const cv::Mat& picture, double sigma) {
    const int reduce = std::max(1, static_cast<int>(sigma / 1.5));
    cv::Mat fine;
    if (reduce == 1) {
        picture.convertTo(fine, CV_16UC1, 256.0);
        cv::GaussianBlur(fine, fine, cv::Size(), sigma);
        return fine;
    }
    cv::Mat small;
    cv::resize(picture, small, cv::Size(std::max(1, picture.cols / reduce), std::max(1, picture.rows / reduce)), 0, 0,
               cv::INTER_AREA);
    small.convertTo(small, CV_16UC1, 256.0);
    cv::GaussianBlur(small, small, cv::Size(), sigma / reduce);
    cv::resize(small, fine, picture.size(), 0, 0, cv::INTER_CUBIC);
    return fine;
}

}  // namespace

camera_optics default_optics(camera_view view) {
    switch (view) {
        case camera_view::overview:
            // The whole sample holder: the lens calibration's board and the
            // correlation's mark stay in the picture over their sweeps.
            return {2, 60e-3, -0.04, 0.0, 0.0};
        case camera_view::umv:
            return {1, 400e-6, 0.0, 0.0, 0.0};
        case camera_view::top:
            return {3, 1.5e-3, 0.0, 0.0, 20e3};
        case camera_view::side:
            return {0, 2e-3, 0.0, 0.0, 20e3};
    }
    throw std::invalid_argument("unknown camera view");
}

double camera_scene::illumination() const {
    return illumination_ ? std::clamp(illumination_(), 0.0, 100.0) : 50.0;
}

void camera_scene::set_chessboard(std::optional<double> square) {
    if (square && !(*square > 0.0)) throw std::invalid_argument("a chessboard square must be larger than 0");
    std::lock_guard lock(mutex_);
    chessboard_ = square;
}

std::optional<double> camera_scene::chessboard() const {
    std::lock_guard lock(mutex_);
    return chessboard_;
}

std::function<double()> video_illumination(std::shared_ptr<instrument::controller_server> server) {
    return [server = std::move(server)] {
        const QVariant v = server->setting(QStringLiteral("Video"), QStringLiteral("Illumination"));
        return v.isValid() ? v.toDouble() : 50.0;
    };
}

// The fixed part of the drawing at one frame size: where a point of the
// upright, undistorted view lands in the frame, and the noise field.
//
// The lens maps frame pixel p (before the device's mirror, offset d from
// the centre) to the view point centre + d * (1 + k1 r^2 + k2 r^4), r being
// |d| over the half diagonal. Shapes are drawn by carrying their outlines
// through the inverse of that map, so that a frame costs its outlines and
// not a lookup per pixel.
struct frame_geometry {
    int cols = 0;
    int rows = 0;
    double pixels_per_metre = 0.0;
    double cx = 0.0, cy = 0.0;  // the view's centre, pixels
    double radius = 1.0;        // half diagonal, pixels
    double k1 = 0.0, k2 = 0.0;
    bool mirror_rows = false, mirror_cols = false;
    double reach = 0.0;  // pixels of the view seen beyond the frame's edge
    cv::Mat noise;       // CV_8UC1 around noise_zero, noise_units_per_sigma per standard deviation
    cv::Mat fine_noise;  // the same, 256 times, CV_16UC1: for cameras that blur

    bool distorted() const { return k1 != 0.0 || k2 != 0.0; }

    // The frame position (pixels) of view point (column, row).
    cv::Point2d to_frame(double column, double row) const {
        double dx = column - cx, dy = row - cy;
        if (distorted()) {
            // Solve rho * stretch(rho) = |d| for the frame radius rho.
            const double seen = std::hypot(dx, dy);
            if (seen > 0.0) {
                double rho = seen;
                for (int i = 0; i < 8; ++i) {
                    const double t = rho * rho / (radius * radius);
                    const double f = rho * (1.0 + k1 * t + k2 * t * t) - seen;
                    const double slope = 1.0 + 3.0 * k1 * t + 5.0 * k2 * t * t;
                    if (!(slope > 0.1)) break;  // beyond the lens's fold: keep the last estimate
                    rho -= f / slope;
                }
                dx *= rho / seen;
                dy *= rho / seen;
            }
        }
        double p = cx + dx, q = cy + dy;
        if (mirror_cols) p = cols - 1 - p;
        if (mirror_rows) q = rows - 1 - q;
        return {p, q};
    }
};

namespace {

// Draws polygons of the view into the frame through the lens.
class outline_painter {
public:
    outline_painter(const frame_geometry& g, cv::Mat& picture) : g_(g), picture_(picture) {}

    // A polygon of view points; straight sides bend with the lens.
    void polygon(const std::vector<cv::Point2d>& corners, double brightness) {
        points_.clear();
        const int steps = g_.distorted() ? 16 : 1;
        for (std::size_t i = 0; i < corners.size(); ++i) {
            const cv::Point2d a = corners[i], b = corners[(i + 1) % corners.size()];
            for (int k = 0; k < steps; ++k) {
                const double t = static_cast<double>(k) / steps;
                points_.push_back(on_canvas(g_.to_frame(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t)));
            }
        }
        fill(brightness);
    }

    void rectangle(double c0, double r0, double c1, double r1, double brightness) {
        polygon({{c0, r0}, {c1, r0}, {c1, r1}, {c0, r1}}, brightness);
    }

    // An ellipse of semi-axes a (columns) and b (rows) around (column, row).
    void ellipse(double column, double row, double a, double b, double brightness) {
        points_.clear();
        // Sides short enough that the outline stays within a tenth of a pixel.
        const int sides = std::clamp(static_cast<int>(std::ceil(6.3 * std::sqrt(std::max(a, b)))), 12, 720);
        for (int k = 0; k < sides; ++k) {
            const double angle = 2.0 * std::numbers::pi * k / sides;
            points_.push_back(on_canvas(g_.to_frame(column + a * std::cos(angle), row + b * std::sin(angle))));
        }
        fill(brightness);
    }

private:
    static cv::Point on_canvas(cv::Point2d p) {
        return {static_cast<int>(std::lround(p.x * draw_one)), static_cast<int>(std::lround(p.y * draw_one))};
    }

    void fill(double brightness) {
        const cv::Point* outline = points_.data();
        const int count = static_cast<int>(points_.size());
        cv::fillPoly(picture_, &outline, &count, 1, grey(brightness), cv::LINE_AA, draw_shift);
    }

    const frame_geometry& g_;
    cv::Mat& picture_;
    std::vector<cv::Point> points_;
};

// The squares of a chessboard with the tip at `tip`, evaluated at every
// pixel that may show them: polygon drawing rounds edges that run nearly
// along the rows or columns to whole pixels, and the lens calibration locates
// the corners to a fraction of one. A pixel at an edge takes the share of
// each side that it covers; around the squares the picture stays as it was.
void draw_chessboard(const frame_geometry& g, cv::Mat& picture, const instrument::chessboard_print& board,
                     instrument::point_xy tip) {
    constexpr int across = 10, down = 7;
    const double square = board.square;
    const double ppm = g.pixels_per_metre;
    const double square_px = square * ppm;
    // Board coordinates (squares from its corner) of view point (column, row).
    const double x_of_centre = (tip.x - board.centre_x + across / 2.0 * square) / square;
    const double y_of_centre = (tip.y - board.centre_y + down / 2.0 * square) / square;
    auto board_x = [&](double column) { return x_of_centre - (column - g.cx) / square_px; };
    auto board_y = [&](double row) { return y_of_centre + (row - g.cy) / square_px; };
    // The frame pixels that can show the board: its outline through the lens.
    cv::Rect2d box;
    bool first = true;
    for (int k = 0; k <= 64; ++k) {
        const double t = k / 64.0;
        const double c0 = g.cx + x_of_centre * square_px, c1 = c0 - across * square_px;
        const double r0 = g.cy - y_of_centre * square_px, r1 = r0 + down * square_px;
        for (const cv::Point2d& v : {cv::Point2d(c0 + (c1 - c0) * t, r0), cv::Point2d(c0 + (c1 - c0) * t, r1),
                                     cv::Point2d(c0, r0 + (r1 - r0) * t), cv::Point2d(c1, r0 + (r1 - r0) * t)}) {
            const cv::Point2d p = g.to_frame(v.x, v.y);
            const cv::Rect2d one(p.x - 2, p.y - 2, 4, 4);
            box = first ? one : box | one;
            first = false;
        }
    }
    const cv::Rect pixels =
        cv::Rect(cv::Point(static_cast<int>(std::floor(box.x)), static_cast<int>(std::floor(box.y))),
                 cv::Point(static_cast<int>(std::ceil(box.x + box.width)),
                           static_cast<int>(std::ceil(box.y + box.height)))) &
        cv::Rect(0, 0, g.cols, g.rows);
    const double pixel = 1.0 / square_px;  // one pixel, in squares
    const double light = std::clamp(board.light, 0.0, 1.0) * 255.0, dark = std::clamp(board.dark, 0.0, 1.0) * 255.0;
    // +1 inside a square of even index along the axis, -1 inside an odd one,
    // passing through 0 over the pixel that straddles a line; b >= -1.
    auto side = [pixel](double b) {
        const int index = static_cast<int>(b + 1.0) - 1;
        const double f = b - index;
        const double edge = std::min(1.0, 2.0 * std::min(f, 1.0 - f) / pixel);
        return (index & 1) == 0 ? edge : -edge;
    };
    // How much of the pixel lies on the board along the axis.
    auto on_board = [pixel](double b, double size) {
        return std::clamp(std::min(b, size - b) / pixel + 0.5, 0.0, 1.0);
    };
    // What a run of pixels shows along one axis: kind_outside, kind_mixed,
    // or the index of the square it lies well inside of.
    constexpr int kind_outside = -1, kind_mixed = -2;
    auto run_kind = [pixel](double a, double b, int size) {
        if (std::max(a, b) <= -pixel || std::min(a, b) >= size + pixel) return kind_outside;
        if (a < 0.0 || b < 0.0) return kind_mixed;
        const int index = static_cast<int>(a);
        if (static_cast<int>(b) != index || index >= size) return kind_mixed;
        // The distance to the nearest line is least at an end of the run.
        const double fa = a - index, fb = b - index;
        return std::min({fa, 1.0 - fa, fb, 1.0 - fb}) > pixel ? index : kind_mixed;
    };
    const double r2_scale = 1.0 / (g.radius * g.radius);
    const auto dark_grey = static_cast<std::uint8_t>(dark + 0.5);
    // The lens map bends slowly: exact at every eighth pixel, linear between.
    constexpr int run = 8;
    const int end = pixels.x + pixels.width;
    for (int v = pixels.y; v < pixels.y + pixels.height; ++v) {
        auto* out = picture.ptr<std::uint8_t>(v);
        const double q = g.mirror_rows ? g.rows - 1 - v : v;
        const double dy = q - g.cy;
        auto board_at = [&](int u) {
            const double p = g.mirror_cols ? g.cols - 1 - u : u;
            const double dx = p - g.cx;
            const double r2 = (dx * dx + dy * dy) * r2_scale;
            const double stretch = 1.0 + g.k1 * r2 + g.k2 * r2 * r2;
            return cv::Point2d(board_x(g.cx + dx * stretch), board_y(g.cy + dy * stretch));
        };
        cv::Point2d a = board_at(pixels.x);
        for (int u0 = pixels.x; u0 < end; u0 += run) {
            const int u1 = std::min(u0 + run, end);
            const cv::Point2d b = board_at(u1);
            const int kx = run_kind(a.x, b.x, across), ky = run_kind(a.y, b.y, down);
            if (kx == kind_outside || ky == kind_outside) {
                // off the board: as drawn before
            } else if (kx >= 0 && ky >= 0) {
                // Squares whose indices add up to an even number are dark.
                if (((kx + ky) & 1) == 0) std::fill(out + u0, out + u1, dark_grey);
            } else {
                for (int u = u0; u < u1; ++u) {
                    const double t = static_cast<double>(u - u0) / (u1 - u0);
                    const double bx = a.x + (b.x - a.x) * t, by = a.y + (b.y - a.y) * t;
                    if (bx <= -pixel || by <= -pixel || bx >= across + pixel || by >= down + pixel) continue;
                    const double cover = on_board(bx, across) * on_board(by, down);
                    const double darkness = cover * (0.5 + 0.5 * side(bx) * side(by));
                    out[u] = static_cast<std::uint8_t>(light + (dark - light) * darkness + 0.5);
                }
            }
            a = b;
        }
    }
}

}  // namespace

world_camera_source::world_camera_source(std::shared_ptr<const camera_scene> scene, camera_view view,
                                         camera_optics optics)
    : scene_(std::move(scene)), view_(view), optics_(optics) {
    if (!scene_) throw std::invalid_argument("a world camera needs a scene");
    if (!(optics_.field_width > 0.0)) throw std::invalid_argument("a camera's field must be wider than 0");
}

void world_camera_source::set_device(std::weak_ptr<camera_grabber::attached_device> device) {
    std::lock_guard lock(mutex_);
    device_ = std::move(device);
}

std::shared_ptr<const frame_geometry> world_camera_source::geometry_for(int cols, int rows) {
    {
        std::lock_guard lock(mutex_);
        if (geometry_ && geometry_->cols == cols && geometry_->rows == rows) return geometry_;
    }
    auto g = std::make_shared<frame_geometry>();
    g->cols = cols;
    g->rows = rows;
    g->pixels_per_metre = cols / optics_.field_width;
    g->cx = (cols - 1) / 2.0;
    g->cy = (rows - 1) / 2.0;
    g->radius = std::max(1.0, std::hypot(g->cx, g->cy));
    g->k1 = optics_.k1;
    g->k2 = optics_.k2;
    g->mirror_rows = optics_.flip_mode == 1 || optics_.flip_mode == 3;
    g->mirror_cols = optics_.flip_mode == 2 || optics_.flip_mode == 3;
    // Pincushion shows the view beyond the frame's edge: shapes there count.
    double widest = 1.0;
    for (double r2 = 0.0; r2 <= 1.0001; r2 += 0.01)
        widest = std::max(widest, 1.0 + optics_.k1 * r2 + optics_.k2 * r2 * r2);
    g->reach = (widest - 1.0) * g->radius + 2.0;

    const double key = scene_->the_world().noise().uniform("camera noise", {static_cast<std::int64_t>(view_)});
    cv::RNG rng(static_cast<std::uint64_t>(key * 9007199254740992.0) | 1u);
    cv::Mat field(rows + noise_margin, cols + noise_margin, CV_32FC1);
    rng.fill(field, cv::RNG::NORMAL, noise_zero, noise_units_per_sigma);
    field.convertTo(g->noise, CV_8UC1);
    if (optics_.blur_per_metre > 0.0) g->noise.convertTo(g->fine_noise, CV_16UC1, 256.0);

    std::lock_guard lock(mutex_);
    geometry_ = g;
    return g;
}

// The picture of one reading of the world before light and noise: 8-bit,
// or 16-bit with 8 more bits where the head camera's focus blurs it.
struct world_camera_source::drawing {
    std::shared_ptr<const frame_geometry> geometry;
    world_snapshot snap;
    std::optional<double> board;
    cv::Mat picture;
};

namespace {

bool same_reading(const world_snapshot& a, const world_snapshot& b) {
    return a.tip.x == b.tip.x && a.tip.y == b.tip.y && a.gap == b.gap && a.defocus == b.defocus;
}

}  // namespace

std::shared_ptr<const world_camera_source::drawing> world_camera_source::drawing_for(
    const std::shared_ptr<const frame_geometry>& geometry) {
    instrument::world& w = scene_->the_world();
    const world_snapshot snap = take_snapshot(w, view_);
    const auto board = scene_->chessboard();
    {
        std::lock_guard lock(mutex_);
        if (drawing_ && drawing_->geometry == geometry && drawing_->board == board &&
            same_reading(drawing_->snap, snap))
            return drawing_;
    }

    const frame_geometry& g = *geometry;
    cv::Mat picture(g.rows, g.cols, CV_8UC1);
    outline_painter paint(g, picture);
    const double ppm = g.pixels_per_metre;
    const double cx = g.cx, cy = g.cy;
    // View column and row of a sample point: stage +x moves the sample right, +y up.
    auto column_of = [&](double x) { return cx + (snap.tip.x - x) * ppm; };
    auto row_of = [&](double y) { return cy + (y - snap.tip.y) * ppm; };
    // Whether a box of half sizes (metres) around sample point (x, y) reaches the frame.
    auto visible = [&](double x, double y, double half_x, double half_y) {
        const double c = column_of(x), r = row_of(y), a = half_x * ppm + g.reach, b = half_y * ppm + g.reach;
        return c + a >= 0.0 && c - a <= g.cols && r + b >= 0.0 && r - b <= g.rows;
    };

    const double W = g.cols, H = g.rows;
    if (view_ == camera_view::side) {
        // The sample's edge below the tip at the gap, the cantilever above it.
        picture.setTo(grey(air_brightness));
        const double surface = std::min(cy + snap.gap * ppm, H + 1.0);
        paint.rectangle(-1.0, surface, W + 1.0, H + 1.0, sample_edge_brightness);
        const double tip_height = 0.02 * W;
        paint.rectangle(-1.0, cy - tip_height - 0.02 * H, cx, cy - tip_height, cantilever_brightness);
        paint.polygon({{cx - tip_height / 2, cy - tip_height}, {cx + tip_height / 2, cy - tip_height}, {cx, cy}},
                      cantilever_brightness);
    } else if (board) {
        picture.setTo(grey(board_light));
        draw_chessboard(g, picture, {0.0, 0.0, *board, board_light, board_dark}, snap.tip);
    } else {
        const auto& specimen = w.specimen();
        picture.setTo(grey(specimen.background().brightness));
        for (const auto& r : specimen.regions()) {
            if (!visible(r.centre_x, r.centre_y, r.half_width, r.half_height)) continue;
            if (r.shape == instrument::region_shape::rectangle)
                paint.rectangle(column_of(r.centre_x - r.half_width), row_of(r.centre_y - r.half_height),
                                column_of(r.centre_x + r.half_width), row_of(r.centre_y + r.half_height),
                                r.stuff.brightness);
            else
                paint.ellipse(column_of(r.centre_x), row_of(r.centre_y), r.half_width * ppm, r.half_height * ppm,
                              r.stuff.brightness);
        }
        for (const auto& d : specimen.discs())
            if (visible(d.centre_x, d.centre_y, d.radius, d.radius))
                paint.ellipse(column_of(d.centre_x), row_of(d.centre_y), d.radius * ppm, d.radius * ppm, d.brightness);
        for (const auto& b : specimen.boards()) {
            // The squares and their margin of one square.
            const double half_x = 6.0 * b.square, half_y = 4.5 * b.square;
            if (!visible(b.centre_x, b.centre_y, half_x, half_y)) continue;
            paint.rectangle(column_of(b.centre_x - half_x), row_of(b.centre_y - half_y), column_of(b.centre_x + half_x),
                            row_of(b.centre_y + half_y), b.light);
            draw_chessboard(g, picture, b, snap.tip);
        }
    }
    // What the optics see of the instrument itself, fixed in the picture.
    switch (view_) {
        case camera_view::overview:
            paint.rectangle(0.03 * W, 0.03 * H, 0.16 * W, 0.18 * H, chip_brightness);
            break;
        case camera_view::umv:
        case camera_view::top:
            paint.rectangle(-1.0, cy - 0.05 * H, cx, cy + 0.05 * H, cantilever_brightness);
            break;
        case camera_view::side:
            break;
    }
    const double sigma = optics_.blur_per_metre * std::abs(snap.defocus) * W / 2592.0;
    if (sigma >= min_blur && !g.fine_noise.empty()) picture = blurred(picture, sigma);

    auto made = std::make_shared<drawing>(drawing{geometry, snap, board, std::move(picture)});
    ++drawings_;
    std::lock_guard lock(mutex_);
    drawing_ = made;
    return made;
}

void world_camera_source::render(const camera_grabber::frame_request& request, cv::Mat& target) {
    CV_CheckTypeEQ(target.type(), CV_8UC3, "a world camera draws 8-bit BGR frames");
    const auto g = geometry_for(target.cols, target.rows);
    const auto scene = drawing_for(g);
    const double illumination = scene_->illumination();
    std::int32_t exposure = default_exposure, gain = 0;
    {
        std::shared_ptr<camera_grabber::attached_device> device;
        {
            std::lock_guard lock(mutex_);
            device = device_.lock();
        }
        exposure = vcd_value(device.get(), camera_grabber::vcd_property_exposure(), default_exposure);
        gain = vcd_value(device.get(), camera_grabber::vcd_property_gain(), 0);
    }

    const double amplification = std::pow(10.0, gain / 200.0);
    const double light =
        grey_of_white_at_half_light / 255.0 * illumination / 50.0 * exposure / default_exposure * amplification;
    const double noise_scale = noise_at_unit_gain * amplification / noise_units_per_sigma;
    const double key = scene_->the_world().noise().uniform(
        "camera frame", {static_cast<std::int64_t>(view_), static_cast<std::int64_t>(request.number)});
    const auto offset = static_cast<int>(key * noise_margin * noise_margin);
    const cv::Rect window(offset % noise_margin, offset / noise_margin, g->cols, g->rows);
    cv::Mat seen;
    if (scene->picture.depth() == CV_16U)
        cv::addWeighted(scene->picture, light / 256.0, g->fine_noise(window), noise_scale / 256.0,
                        -noise_zero * noise_scale, seen, CV_8U);
    else
        cv::addWeighted(scene->picture, light, g->noise(window), noise_scale, -noise_zero * noise_scale, seen);
    // Grey into all three channels, as a colour conversion would, but on this
    // thread: a conversion of this size wakes every worker of OpenCV's pool,
    // at every frame of every camera.
    const cv::Mat channels[] = {seen, seen, seen};
    cv::merge(channels, 3, target);
}

world_camera attach_world_camera(std::shared_ptr<const camera_scene> scene, camera_view view, camera_optics optics,
                                 camera_grabber::device_description description) {
    auto source = std::make_shared<world_camera_source>(std::move(scene), view, optics);
    auto device = device_table::instance().attach(std::move(description), source);
    source->set_device(device);
    return {std::move(device), std::move(source)};
}

std::vector<world_camera> install_default_world_cameras(instrument::world& w,
                                                        std::shared_ptr<instrument::controller_server> server,
                                                        std::shared_ptr<camera_scene>* scene_out) {
    std::vector<world_camera> attached;
    auto descriptions = default_camera_descriptions();
    for (const auto& description : descriptions)
        if (device_table::instance().find(description.device_path))
            throw std::invalid_argument("simulated camera already attached: " + description.device_path);
    auto scene = std::make_shared<camera_scene>(w, server ? video_illumination(server) : std::function<double()>{});
    const camera_view views[] = {camera_view::overview, camera_view::umv, camera_view::top, camera_view::side};
    for (std::size_t i = 0; i < descriptions.size(); ++i)
        attached.push_back(attach_world_camera(scene, views[i], default_optics(views[i]), std::move(descriptions[i])));
    if (scene_out) *scene_out = scene;
    return attached;
}

}  // namespace kelvora::simulator::cameras
