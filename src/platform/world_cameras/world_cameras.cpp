/*
 * Draws camera pictures of the simulated world and attaches them as camera devices. For each
 * frame, render reads the tip, the focus, the light and the camera settings, paints an upright
 * texture centred on the tip, blurs it, bends and mirrors it through cached lookup tables, and
 * finally applies light and noise. The default cameras share one camera_scene, which carries the
 * light and an optional chessboard. Mutexes guard the chessboard, the cached tables and the device
 * link, since these can change while frames are drawn.
 */
#include "platform/world_cameras/world_cameras.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "platform/camera_grabber/default_cameras.h"
#include "platform/camera_grabber/identifiers.h"

namespace kelvora::platform::world_cameras {

namespace {

using instrument_sim::focus_camera;

// Brightness of what the optics add to the sample, 0 dark .. 1 bright.
constexpr double chip_brightness = 0.08;
constexpr double cantilever_brightness = 0.15;
constexpr double board_dark = 0.1;
constexpr double board_light = 0.9;
constexpr double air_brightness = 0.7;
constexpr double sample_edge_brightness = 0.35;

// The exposure that leaves the light unchanged, and also the value assumed when the device cannot
// tell its own.
constexpr std::int32_t default_exposure = 333;
constexpr double noise_at_unit_gain = 1.5;  // grey levels

// What a frame needs of the world, read once at its start.
struct world_snapshot {
    // The sample point that lands in the centre of the picture, except in the side view, which is
    // drawn from the gap alone.
    instrument_sim::point_xy tip{};
    double gap = 0.0;
    double defocus = 0.0;  // metres between the focus position and the sharp one
};

// Fields that a view does not use stay 0, so the overview and umv pictures are never blurred by
// focus.
world_snapshot take_snapshot(instrument_sim::world& w, camera_view view) {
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
        // A property the device does not offer counts as unset instead of failing the frame.
        return fallback;
    }
}

void fill_rect(cv::Mat& texture, double x0, double y0, double x1, double y1, double value) {
    // Edges are rounded outwards, so a pixel that is partly covered is filled whole: 2.3 to 4.1
    // fills columns 2, 3 and 4.
    const cv::Rect box(cv::Point(static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0))),
                       cv::Point(static_cast<int>(std::ceil(x1)), static_cast<int>(std::ceil(y1))));
    const cv::Rect inside = box & cv::Rect(0, 0, texture.cols, texture.rows);
    if (!inside.empty()) texture(inside).setTo(value);
}

// Blurs in place; wide blurs run on a reduced copy so that their cost stays
// that of a narrow one.
void blur(cv::Mat& texture, double sigma) {
    if (sigma < 0.3) return;
    // With a sigma of 8 the copy is 4 times smaller and blurred with 2. Below a sigma of 4 the
    // division gives at most 1, and the blur runs at full size.
    const int reduce = std::max(1, static_cast<int>(sigma / 2.0));
    if (reduce == 1) {
        cv::GaussianBlur(texture, texture, cv::Size(), sigma);
        return;
    }
    cv::Mat small;
    cv::resize(texture, small, cv::Size(std::max(1, texture.cols / reduce), std::max(1, texture.rows / reduce)), 0, 0,
               cv::INTER_AREA);
    cv::GaussianBlur(small, small, cv::Size(), sigma / reduce);
    cv::resize(small, texture, texture.size(), 0, 0, cv::INTER_LINEAR);
}

}  // namespace

camera_optics default_optics(camera_view view) {
    switch (view) {
        case camera_view::overview:
            return {2, 6e-3, -0.04, 0.0, 0.0};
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
    // Without a source the light is half of the full 100, and values outside 0 to 100 are clamped.
    return illumination_ ? std::clamp(illumination_(), 0.0, 100.0) : 50.0;
}

void camera_scene::set_chessboard(std::optional<double> square) {
    // Written as a negated comparison so that NaN is refused too. An empty value is accepted and
    // brings the specimen back.
    if (square && !(*square > 0.0)) throw std::invalid_argument("a chessboard square must be larger than 0");
    std::lock_guard lock(mutex_);
    chessboard_ = square;
}

std::optional<double> camera_scene::chessboard() const {
    std::lock_guard lock(mutex_);
    return chessboard_;
}

std::function<double()> video_illumination(std::shared_ptr<instrument_sim::controller_server> server) {
    // The function owns a share of the server and asks it on each call, so a changed setting shows
    // in the next frame. A setting that is not there gives 50.
    return [server = std::move(server)] {
        const QVariant v = server->setting(QStringLiteral("Video"), QStringLiteral("Illumination"));
        return v.isValid() ? v.toDouble() : 50.0;
    };
}

// The fixed part of the drawing at one frame size: where each pixel of the
// frame looks in the undistorted, upright texture, and the texture's size.
struct world_camera_source::geometry {
    // The size is the key of the cache: geometry_for builds new tables when either number differs.
    int cols = 0;
    int rows = 0;
    int margin = 0;            // texture pixels around the picture
    double pixels_per_metre = 0.0;
    cv::Mat map1, map2;        // fixed-point remap tables
};

world_camera_source::world_camera_source(std::shared_ptr<const camera_scene> scene, camera_view view,
                                         camera_optics optics)
    : scene_(std::move(scene)), view_(view), optics_(optics) {
    if (!scene_) throw std::invalid_argument("a world camera needs a scene");
    // geometry_for divides by this width. The negation also refuses NaN.
    if (!(optics_.field_width > 0.0)) throw std::invalid_argument("a camera's field must be wider than 0");
}

// The link is weak, so this source does not keep the device alive. Once the device is gone, render
// falls back to the default exposure and no gain.
void world_camera_source::set_device(std::weak_ptr<camera_grabber::attached_device> device) {
    std::lock_guard lock(mutex_);
    device_ = std::move(device);
}

std::shared_ptr<const world_camera_source::geometry> world_camera_source::geometry_for(int cols, int rows) {
    {
        std::lock_guard lock(mutex_);
        // Only the latest size is kept, so requests that alternate between two sizes rebuild the
        // tables each time.
        if (geometry_ && geometry_->cols == cols && geometry_->rows == rows) return geometry_;
    }
    // Built without holding the lock, as this is slow. Two threads may both build tables for a new
    // size; each returns its own complete set, and the later one stays cached. A frame still using
    // older tables keeps them through its shared pointer.
    auto g = std::make_shared<geometry>();
    g->cols = cols;
    g->rows = rows;
    g->pixels_per_metre = cols / optics_.field_width;
    const double cx = (cols - 1) / 2.0;
    const double cy = (rows - 1) / 2.0;
    // Half the diagonal, which makes the squared radius 1 at the corners. The lower bound avoids a
    // division by zero for a picture of one pixel.
    const double radius = std::max(1.0, std::hypot(cx, cy));
    auto stretch = [&](double r2) { return 1.0 + optics_.k1 * r2 + optics_.k2 * r2 * r2; };
    // Barrel or pincushion reach beyond the picture: the texture covers it.
    double widest = 1.0;
    // The limit lies slightly above 1 so that rounding in the repeated steps does not skip the
    // corner.
    for (double r2 = 0.0; r2 <= 1.0001; r2 += 0.01) widest = std::max(widest, stretch(r2));
    // A widest stretch of 1.0405 at a radius of 1000 gives 41 + 2 = 43 pixels. Where the stretch
    // never exceeds 1, as with a negative k1 alone, only the 2 spare pixels remain.
    g->margin = static_cast<int>(std::ceil((widest - 1.0) * radius)) + 2;
    cv::Mat map_x(rows, cols, CV_32FC1), map_y(rows, cols, CV_32FC1);
    const bool mirror_rows = optics_.flip_mode == 1 || optics_.flip_mode == 3;
    const bool mirror_cols = optics_.flip_mode == 2 || optics_.flip_mode == 3;
    for (int v = 0; v < rows; ++v) {
        auto* mx = map_x.ptr<float>(v);
        auto* my = map_y.ptr<float>(v);
        // The tables say where each output pixel looks, so mirroring reverses the source position:
        // with 480 rows, output row 0 looks at row 479.
        const double q = mirror_rows ? rows - 1 - v : v;
        for (int u = 0; u < cols; ++u) {
            const double p = mirror_cols ? cols - 1 - u : u;
            const double dx = p - cx, dy = q - cy;
            // The distortion is measured from the picture's centre, which stays in place; the
            // margin then turns picture positions into texture positions.
            const double s = stretch((dx * dx + dy * dy) / (radius * radius));
            mx[u] = static_cast<float>(cx + dx * s + g->margin);
            my[u] = static_cast<float>(cy + dy * s + g->margin);
        }
    }
    // The fixed-point form makes the remap of each frame faster than the float tables would.
    cv::convertMaps(map_x, map_y, g->map1, g->map2, CV_16SC2);
    std::lock_guard lock(mutex_);
    geometry_ = g;
    return g;
}

// The target must already have the frame's size, as that size selects the geometry.
void world_camera_source::render(const camera_grabber::frame_request& request, cv::Mat& target) {
    const auto g = geometry_for(target.cols, target.rows);
    instrument_sim::world& w = scene_->the_world();
    const world_snapshot snap = take_snapshot(w, view_);
    const double illumination = scene_->illumination();
    const auto board = scene_->chessboard();
    std::int32_t exposure = default_exposure, gain = 0;
    {
        std::shared_ptr<camera_grabber::attached_device> device;
        {
            std::lock_guard lock(mutex_);
            // Taking a shared pointer keeps the device alive for both reads below, and the lock is
            // released before the device is called.
            device = device_.lock();
        }
        exposure = vcd_value(device.get(), camera_grabber::vcd_property_exposure(), default_exposure);
        gain = vcd_value(device.get(), camera_grabber::vcd_property_gain(), 0);
    }

    // The texture: upright and undistorted, picture pixel (p, q) at (p + margin, q + margin).
    const int m = g->margin;
    // The texture starts uninitialised, so each branch below must fill it completely before it
    // paints details.
    cv::Mat texture(g->rows + 2 * m, g->cols + 2 * m, CV_32FC1);
    const double ppm = g->pixels_per_metre;
    const double cx = (g->cols - 1) / 2.0 + m;
    const double cy = (g->rows - 1) / 2.0 + m;
    // Texture column and row of a sample point, and back: stage +x moves the sample right, +y up.
    auto column_of = [&](double x) { return cx + (snap.tip.x - x) * ppm; };
    // Rows grow with y while columns shrink with x. At 432000 pixels per metre, a point 0.1 mm
    // beyond the tip in x lies 43.2 columns left of the centre.
    auto row_of = [&](double y) { return cy + (y - snap.tip.y) * ppm; };
    auto x_of = [&](int i) { return snap.tip.x - (i - cx) / ppm; };
    auto y_of = [&](int j) { return snap.tip.y + (j - cy) * (1.0 / ppm); };
    // Paints the pixels of a rectangle given in sample metres. value_at gets the sample point of
    // each pixel and returns a negative number to leave that pixel as it is.
    auto paint = [&](double x0, double x1, double y0, double y1, auto&& value_at) {
        // The larger x gives the left border because columns run against x. Borders are rounded
        // outwards and clipped to the texture, so value_at decides the exact edge, and a shape
        // outside the texture gives an empty loop.
        const int i0 = std::max(0, static_cast<int>(std::floor(column_of(x1))));
        const int i1 = std::min(texture.cols - 1, static_cast<int>(std::ceil(column_of(x0))));
        const int j0 = std::max(0, static_cast<int>(std::floor(row_of(y0))));
        const int j1 = std::min(texture.rows - 1, static_cast<int>(std::ceil(row_of(y1))));
        for (int j = j0; j <= j1; ++j) {
            auto* row = texture.ptr<float>(j);
            const double y = y_of(j);
            for (int i = i0; i <= i1; ++i) {
                const double value = value_at(x_of(i), y);
                if (value >= 0.0) row[i] = static_cast<float>(value);
            }
        }
    };

    // Sizes of the instrument's own parts are fractions of the picture, not of the texture with
    // its margin.
    const double W = g->cols, H = g->rows;
    if (view_ == camera_view::side) {
        // The sample's edge below the tip at the gap, the cantilever above it.
        texture.setTo(air_brightness);
        // With 2592 columns over a 2 mm field, a gap of 0.1 mm puts the surface 129.6 rows below
        // the centre. A gap of 0 puts it at the tip's point.
        const double surface = cy + snap.gap * ppm;
        // For a wide gap the surface lies below the texture; the rectangle then falls outside and
        // nothing is filled.
        fill_rect(texture, 0, surface, texture.cols, texture.rows, sample_edge_brightness);
        const double tip_height = 0.02 * W;
        // The cantilever comes in from the left and ends at the centre column, one tip height
        // above the centre; the triangle below fills the space down to the centre itself.
        fill_rect(texture, 0, cy - tip_height - 0.02 * H, cx, cy - tip_height, cantilever_brightness);
        cv::Point tip[] = {cv::Point(static_cast<int>(cx - tip_height / 2), static_cast<int>(cy - tip_height)),
                           cv::Point(static_cast<int>(cx + tip_height / 2), static_cast<int>(cy - tip_height)),
                           cv::Point(static_cast<int>(cx), static_cast<int>(cy))};
        cv::fillConvexPoly(texture, tip, 3, cv::Scalar(cantilever_brightness));
    } else if (board) {
        texture.setTo(board_light);
        const double s = *board;
        // Ten by seven squares centred on the sample's origin, so the board moves with the stage
        // as the specimen does.
        paint(-5 * s, 5 * s, -3.5 * s, 3.5 * s, [s](double x, double y) {
            if (std::abs(x) >= 5 * s || std::abs(y) >= 3.5 * s) return -1.0;
            // The offsets make the indices run from 0 to 9 and from 0 to 6. At x = 0.2 s, y = 0
            // they are 5 and 3, an even sum and so dark; at x = -0.2 s they are 4 and 3, and so
            // light.
            const auto ix = static_cast<int>(std::floor(x / s + 5.0));
            const auto iy = static_cast<int>(std::floor(y / s + 3.5));
            return (ix + iy) % 2 == 0 ? board_dark : board_light;
        });
    } else {
        const auto& specimen = w.specimen();
        texture.setTo(specimen.background().brightness);
        // Regions are painted in their stored order, so a later one covers an earlier one where
        // they overlap.
        for (const auto& r : specimen.regions()) {
            paint(r.centre_x - r.half_width, r.centre_x + r.half_width, r.centre_y - r.half_height,
                  r.centre_y + r.half_height, [&r](double x, double y) {
                      // Distances are scaled by the half sizes, so that 1 is the edge for both
                      // shapes. The corner (1, 1) belongs to the rectangle, but its sum of
                      // squares, 2, lies outside the ellipse.
                      const double dx = (x - r.centre_x) / r.half_width, dy = (y - r.centre_y) / r.half_height;
                      const bool inside = r.shape == instrument_sim::region_shape::rectangle
                                              ? std::abs(dx) <= 1.0 && std::abs(dy) <= 1.0
                                              : dx * dx + dy * dy <= 1.0;
                      return inside ? r.stuff.brightness : -1.0;
                  });
        }
    }
    // What the optics see of the instrument itself, fixed in the picture.
    switch (view_) {
        case camera_view::overview:
            // Drawn into the texture before the remap, so the chip is distorted and mirrored along
            // with the sample. The margin is added because fractions count from the picture's
            // corner.
            fill_rect(texture, m + 0.03 * W, m + 0.03 * H, m + 0.16 * W, m + 0.18 * H, chip_brightness);
            break;
        case camera_view::umv:
        case camera_view::top:
            fill_rect(texture, 0, cy - 0.05 * H, cx, cy + 0.05 * H, cantilever_brightness);
            break;
        case camera_view::side:
            break;
    }
    // The sign of the defocus does not matter. The width factor keeps the look equal at all frame
    // sizes: 20000 per metre at 0.1 mm gives a sigma of 2 at 2592 columns and 1 at 1296.
    blur(texture, optics_.blur_per_metre * std::abs(snap.defocus) * W / 2592.0);

    cv::Mat seen;
    cv::remap(texture, seen, g->map1, g->map2, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    // A gain of 200 multiplies by 10, and a gain of 0 changes nothing.
    const double amplification = std::pow(10.0, gain / 200.0);
    // Illumination 50 at the default exposure without gain gives 0.5, so a brightness of 0.7
    // becomes 255 * 0.5 * 0.7, about 89 grey levels.
    const double light = illumination / 100.0 * exposure / default_exposure * amplification;
    cv::Mat noise(seen.size(), CV_32FC1);
    // The key is drawn for the view and the frame number, so the noise does not depend on the
    // order in which the cameras are read.
    const double key = w.noise().uniform("camera frame", {static_cast<std::int64_t>(view_),
                                                          static_cast<std::int64_t>(request.number)});
    // A fraction cast directly would become 0, so it is scaled up first. Setting the lowest bit
    // keeps the seed from being 0.
    cv::RNG rng(static_cast<std::uint64_t>(key * 9007199254740992.0) | 1u);
    // Gain amplifies the noise together with the picture, while illumination and exposure leave it
    // alone: at a gain of 200 its deviation is 15 grey levels.
    rng.fill(noise, cv::RNG::NORMAL, 0.0, noise_at_unit_gain * amplification);
    cv::Mat grey;
    cv::scaleAdd(seen, 255.0 * light, noise, seen);
    // The conversion saturates: overexposed pixels stop at 255, and noise below black stops at 0.
    seen.convertTo(grey, CV_8U);
    cv::cvtColor(grey, target, cv::COLOR_GRAY2BGR);
}

world_camera attach_world_camera(std::shared_ptr<const camera_scene> scene, camera_view view, camera_optics optics,
                                 camera_grabber::device_description description) {
    // The source has to exist before the device that is attached with it, so the link back follows
    // afterwards. A frame drawn in between uses the fallback settings.
    auto source = std::make_shared<world_camera_source>(std::move(scene), view, optics);
    auto device = camera_grabber::device_table::instance().attach(std::move(description), source);
    source->set_device(device);
    return {std::move(device), std::move(source)};
}

std::vector<world_camera> install_default_world_cameras(instrument_sim::world& w,
                                                        std::shared_ptr<instrument_sim::controller_server> server,
                                                        std::shared_ptr<camera_scene>* scene_out) {
    std::vector<world_camera> attached;
    if (camera_grabber::simulated_instrument_absent()) return attached;
    auto descriptions = camera_grabber::default_camera_descriptions();
    // All paths are checked before the first camera is attached, so a conflict found here leaves
    // none of them attached by this call.
    for (const auto& description : descriptions)
        if (camera_grabber::device_table::instance().find(description.device_path))
            throw std::invalid_argument("simulated camera already attached: " + description.device_path);
    // One scene serves all the cameras, so a chessboard set on it appears in each view but the
    // side one. Without a server the illumination function is empty and the scene uses 50.
    auto scene = std::make_shared<camera_scene>(w, server ? video_illumination(server) : std::function<double()>{});
    const camera_view views[] = {camera_view::overview, camera_view::umv, camera_view::top, camera_view::side};
    // Views are paired with descriptions by position, so the descriptions must come in the order
    // of the views array and must not outnumber it.
    for (std::size_t i = 0; i < descriptions.size(); ++i)
        attached.push_back(attach_world_camera(scene, views[i], default_optics(views[i]), std::move(descriptions[i])));
    // Hands out the shared scene so that the caller can change the chessboard later.
    if (scene_out) *scene_out = scene;
    return attached;
}

}  // namespace kelvora::platform::world_cameras
