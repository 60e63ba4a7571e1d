#pragma once

// The per-user configuration of a bench where the picture lies on the stage:
// one pixel is 10 um, the cantilever sits at the stage origin and the
// picture's corner at (-1, -1) mm unless given, so that pixel (x, y) brings
// the stage to the corner less (x, y) * 10 um. The process-wide
// configuration is set up only once per process, so each test program calls
// this once.

#include <filesystem>
#include <memory>
#include <vector>

#include "kvostd/core/coordinates_core.h"
#include "kvostd/core/coordinates_keys.h"
#include "kvostd/core/core_config.h"
#include "kvostd/util/coordinates_transformer.h"
#include "kvostd/util/uri.h"

namespace ozu_test {

inline void store_picture_coordinates(const std::filesystem::path& folder,
                                      const kelvora::kvostd::core::system_key& picture_system,
                                      kelvora::kvostd::core::coordinates_core::point_xy picture_corner = {-1e-3,
                                                                                                          -1e-3}) {
    namespace core = kelvora::kvostd::core;
    auto& configuration = core::core_config::instance();
    configuration.setup(kelvora::kvostd::util::uri("xml-file-no-cache:" + (folder / "application.xml").string()));
    // Stored into the per-user configuration as it goes.
    core::coordinates_core stored(configuration);
    stored.add(picture_system, core::stage_setup_system_key,
               std::make_unique<kelvora::kvostd::util::coordinates_transformer>(
                   std::vector<double>{1e-5, 0.0, 0.0, 1e-5, 0.0, 0.0}));
    stored.position_for(core::cantilever_element_key, core::stage_setup_system_key, {0.0, 0.0});
    stored.position_for(core::experiment_image_element_key, core::stage_setup_system_key, picture_corner);
}

}  // namespace ozu_test
