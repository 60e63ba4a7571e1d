#pragma once

// Tag of the keys that name positioned elements (the cantilever, the place
// where the experiment picture was taken): `uuid_base<element_tag_key>`.

namespace kelvora::kvostd::core {

struct element_tag_key {};

}  // namespace kelvora::kvostd::core
