// Cost of one frame of the simulated instrument's cameras, drawn from the
// simulated world: the overview, UMV and head views at their formats, the
// head views in and out of focus, and the overview over the chessboard.
//
// Each iteration draws the next frame number of one camera into a buffer of
// the format, as a device does; the fixed tables of the format are built
// before the timing starts. Time is per frame. A still scene is drawn once
// and then only lit and noised (what a camera nobody moves costs); a moving
// one has its scanner stepped by a micrometre before every frame, so every
// frame is drawn anew. OpenCV spreads some steps over every core it may use,
// so run it under taskset to choose them (`taskset -c 7` for one core).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>

#include "simulator/cameras.h"
#include "simulator/instrument/manual_clock.h"

namespace {

namespace sim = kelvora::simulator::instrument;
namespace wc = kelvora::simulator::cameras;

enum class scene_kind { sample, chessboard };
enum class motion { still, moving };

void render_frames(benchmark::State& state, wc::camera_view view, scene_kind kind, double defocus, motion moves) {
    ozu_test::manual_clock clock;
    sim::world world(1, sim::default_sample(), clock.function());
    auto scene = std::make_shared<wc::camera_scene>(world, [] { return 50.0; });
    if (kind == scene_kind::chessboard) scene->set_chessboard(0.4e-3);
    if (view == wc::camera_view::top || view == wc::camera_view::side) {
        const auto camera = view == wc::camera_view::side ? sim::focus_camera::side : sim::focus_camera::top;
        world.set_focus_position(camera, world.focus(camera).sharp_position + defocus);
    }
    wc::world_camera_source source(scene, view, wc::default_optics(view));
    cv::Mat frame(static_cast<int>(state.range(1)), static_cast<int>(state.range(0)), CV_8UC3);
    std::uint64_t number = 0;
    source.render({number++, {}}, frame);
    for (auto _ : state) {
        if (moves == motion::moving) {
            state.PauseTiming();
            world.scanner_move_centre(number % 2 == 0 ? 1e-6 : 0.0, 0.0);
            clock.advance(0.1);
            state.ResumeTiming();
        }
        source.render({number++, {}}, frame);
        benchmark::DoNotOptimize(frame.data);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(render_frames, overview, wc::camera_view::overview, scene_kind::sample, 0.0, motion::still)
    ->Args({2592, 1944})
    ->Args({1296, 972})
    ->Args({648, 484})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(render_frames, overview_moving, wc::camera_view::overview, scene_kind::sample, 0.0, motion::moving)
    ->Args({2592, 1944})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(render_frames, overview_chessboard, wc::camera_view::overview, scene_kind::chessboard, 0.0,
                  motion::moving)
    ->Args({2592, 1944})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(render_frames, umv, wc::camera_view::umv, scene_kind::sample, 0.0, motion::still)
    ->Args({640, 480})
    ->Args({1920, 1200})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(render_frames, umv_moving, wc::camera_view::umv, scene_kind::sample, 0.0, motion::moving)
    ->Args({1920, 1200})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(render_frames, top_sharp, wc::camera_view::top, scene_kind::sample, 0.0, motion::still)
    ->Args({2592, 1944})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(render_frames, top_0_5mm_off, wc::camera_view::top, scene_kind::sample, 0.5e-3, motion::still)
    ->Args({2592, 1944})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(render_frames, top_0_5mm_off_moving, wc::camera_view::top, scene_kind::sample, 0.5e-3,
                  motion::moving)
    ->Args({2592, 1944})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(render_frames, side_0_5mm_off_moving, wc::camera_view::side, scene_kind::sample, 0.5e-3,
                  motion::moving)
    ->Args({2592, 1944})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
