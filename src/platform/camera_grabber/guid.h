#pragma once

// The 128-bit identifiers of the camera library's media types, VCD
// properties, elements and interfaces, and their registry text: braces,
// dashes and upper-case hexadecimal digits ("{284C0E0F-010B-45BF-8291-
// 09D90A459B28}"), the form in which the camera code builds the path texts
// of VCD elements.
//
// The bytes are held in text order, so two identifiers are equal exactly
// when their texts are equal without regard to case.

#include <string>
#include <string_view>

#include "kvostd/util/uuid_base.h"

namespace kelvora::platform::camera_grabber {

struct guid_tag;
using guid = kvostd::util::uuid_base<guid_tag>;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::wstring string_from_clsid(const guid& id);

// Reads the registry form in either case; braces and dashes are required.
// Anything else throws std::invalid_argument "invalid class identifier text".
guid clsid_from_string(std::wstring_view text);

// A constant from its registry text, for the identifier tables.
guid guid_constant(std::string_view registry_text);

}  // namespace kelvora::platform::camera_grabber
