#pragma once

// Tag of the keys that name stored scalars of the coordinate-system core:
// `uuid_base<scalar_tag_key>`.

namespace kelvora::kvostd::core {

struct scalar_tag_key {};

}  // namespace kelvora::kvostd::core
