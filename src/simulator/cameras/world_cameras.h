#pragma once

// Pictures of the simulated world for the simulated instrument's cameras.
//
// Each camera looks at the world through a fixed view: the overview and the
// inverted-microscope (UMV) cameras see the sample around the tip (which is
// fixed in the picture), the head's top camera sees the cantilever from
// above over the sample, and its side camera sees the cantilever from the
// side with the gap to the surface. A stage move of +x shifts the sample to
// the right in the stored picture, +y shifts it up.
//
// The device that receives the frames mirrors them by its flip mode; each
// camera renders pre-mirrored by the same mode (a mirror is its own inverse)
// so that the picture the program keeps is upright.
//
// A frame is drawn from one snapshot of the world taken at the start of the
// frame, so the world's lock is held only for a handful of reads per frame.
// Brightness follows the illumination and the device's exposure and gain;
// noise is a function of the world's seed, the camera and the frame number,
// so identical state and frame number give identical frames.
//
// A camera streams whether or not anybody looks at its frames, mostly at an
// unchanged scene: the picture before light and noise is kept and drawn
// again only when what it shows changed (frame size, the stage, the scanner,
// the head camera's focus, the side camera's gap, the chessboard). Light and
// noise are applied to every frame, so a kept picture gives the very frame a
// fresh drawing would.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/camera_grabber/frame_source.h"
#include "simulator/cameras/device_table.h"
#include "simulator/instrument/controller_server.h"
#include "simulator/instrument/world.h"

namespace kelvora::simulator::cameras {

namespace camera_grabber = platform::camera_grabber;

enum class camera_view { overview, umv, top, side };

struct camera_optics {
    // How the receiving device mirrors frames: 0 not at all, 1 upside down,
    // 2 left to right, 3 both.
    int flip_mode = 0;
    // Width of the sample seen across the full picture, metres.
    double field_width = 6e-3;
    // Radial lens distortion over coordinates normalised to the half diagonal.
    double k1 = 0.0;
    double k2 = 0.0;
    // Head cameras: blur width in pixels of a 2592-wide frame per metre of
    // distance between the focus position and the sharp position.
    double blur_per_metre = 0.0;
};

// The default optics of each view (the overview with lens distortion).
camera_optics default_optics(camera_view view);

// What the cameras of one world share: the illumination of the controller's
// Video object and the chessboard target.
class camera_scene {
public:
    camera_scene(instrument::world& w, std::function<double()> illumination)
        : world_(w), illumination_(std::move(illumination)) {}

    instrument::world& the_world() const { return world_; }
    // 0..100; 50 when no illumination source was given.
    double illumination() const;

    // Puts a chessboard of 10 x 7 squares of `square` metres, centred on the
    // sample origin, on the stage in place of the sample; nothing removes it.
    void set_chessboard(std::optional<double> square);
    std::optional<double> chessboard() const;

private:
    instrument::world& world_;
    std::function<double()> illumination_;
    mutable std::mutex mutex_;
    std::optional<double> chessboard_;
};

// The illumination of the Video object of `server`, 50 before any is set.
std::function<double()> video_illumination(std::shared_ptr<instrument::controller_server> server);

// The fixed drawing tables of one frame size.
struct frame_geometry;

class world_camera_source final : public camera_grabber::frame_source {
public:
    world_camera_source(std::shared_ptr<const camera_scene> scene, camera_view view, camera_optics optics);

    // The device whose exposure and gain this source reads; defaults apply
    // until one is set or after it is gone.
    void set_device(std::weak_ptr<camera_grabber::attached_device> device);

    void render(const camera_grabber::frame_request& request, cv::Mat& target) override;

    // How often the scene was drawn; frames of an unchanged scene reuse it.
    std::uint64_t drawings() const { return drawings_.load(); }

private:
    struct drawing;

    std::shared_ptr<const frame_geometry> geometry_for(int cols, int rows);
    std::shared_ptr<const drawing> drawing_for(const std::shared_ptr<const frame_geometry>& g);

    const std::shared_ptr<const camera_scene> scene_;
    const camera_view view_;
    const camera_optics optics_;
    std::mutex mutex_;
    std::weak_ptr<camera_grabber::attached_device> device_;
    std::shared_ptr<const frame_geometry> geometry_;
    std::shared_ptr<const drawing> drawing_;
    std::atomic<std::uint64_t> drawings_{0};
};

struct world_camera {
    std::shared_ptr<camera_grabber::attached_device> device;
    std::shared_ptr<world_camera_source> source;
};

// Attaches one camera of `description` drawing `view`; throws what the
// device table throws.
world_camera attach_world_camera(std::shared_ptr<const camera_scene> scene, camera_view view, camera_optics optics,
                                 camera_grabber::device_description description);

// Attaches the instrument's four cameras (overview, UMV, head top, head
// side, with their usual identities) drawing `w`, lit by the Video object of
// `server` when one is given.
// Throws std::invalid_argument when one of them is attached already.
std::vector<world_camera> install_default_world_cameras(instrument::world& w,
                                                        std::shared_ptr<instrument::controller_server> server = {},
                                                        std::shared_ptr<camera_scene>* scene_out = nullptr);

}  // namespace kelvora::simulator::cameras
