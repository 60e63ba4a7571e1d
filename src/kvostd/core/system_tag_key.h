#pragma once

// Tag of the keys that name coordinate systems (the stage, a camera image).
//
// `uuid_base<system_tag_key>` is a key of its own type, so a system key can
// never be passed where an element or scalar key is expected.

namespace kelvora::kvostd::core {

struct system_tag_key {};

}  // namespace kelvora::kvostd::core
