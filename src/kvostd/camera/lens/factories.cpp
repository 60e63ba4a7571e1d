/*
 * Builds shared lenses from a full description, from a name and category, or as a default.
 */
#include "kvostd/camera/lens/factories.h"

#include <memory>

#include "kvostd/camera/lens/base.h"
#include "kvostd/util/random_uuid.h"

namespace kelvora::kvostd::camera::lens {

camera_lens create(const camera_lens_config& description) {
    return camera_lens(std::make_shared<base>(description));
}

camera_lens create(const std::string& name, camera_device_category category) {
    return create(camera_lens_config{util::random_uuid<core::system_tag_key>(), category, name, {}});
}

camera_lens create_default(camera_device_category category) {
    // All default lenses share the nil uid, so the uid cannot tell two of them apart.
    return create(camera_lens_config{lens_uid{}, category, "default", {}});
}

}  // namespace kelvora::kvostd::camera::lens
