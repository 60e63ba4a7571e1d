/*
 * Defines one accessor function per identifier, each holding its guid as a function-local static
 * that is parsed from registry text at the first call. C++ runs that initialisation once even when
 * several threads arrive together, and later calls return a reference to the same object. A
 * malformed text would therefore show up as an exception from the first call of its accessor, not
 * when compiling.
 */
#include "platform/camera_grabber/identifiers.h"

namespace kelvora::platform::camera_grabber {

// Function-local constants: other static objects may ask for them during
// their own initialisation.
#define CAMERA_GRABBER_IDENTIFIER(name, text) \
    const guid& name() {                      \
        static const guid id = guid_constant(text); \
        return id;                            \
    }

CAMERA_GRABBER_IDENTIFIER(media_subtype_rgb24, "{E436EB7D-524F-11CE-9F53-0020AF0BA770}")
CAMERA_GRABBER_IDENTIFIER(vcd_property_gain, "{284C0E0F-010B-45BF-8291-09D90A459B28}")
CAMERA_GRABBER_IDENTIFIER(vcd_property_exposure, "{90D5702E-E43B-4366-AAEB-7A7A10B448B4}")
CAMERA_GRABBER_IDENTIFIER(vcd_property_focus, "{90D57030-E43B-4366-AAEB-7A7A10B448B4}")
CAMERA_GRABBER_IDENTIFIER(vcd_element_value, "{B57D3000-0AC6-4819-A609-272A33140ACA}")
CAMERA_GRABBER_IDENTIFIER(vcd_element_auto, "{B57D3001-0AC6-4819-A609-272A33140ACA}")
CAMERA_GRABBER_IDENTIFIER(vcd_element_one_push, "{B57D3002-0AC6-4819-A609-272A33140ACA}")
CAMERA_GRABBER_IDENTIFIER(vcd_interface_range, "{99B44940-BFE1-4083-ADA1-BE703F4B8E03}")
CAMERA_GRABBER_IDENTIFIER(vcd_interface_switch, "{99B44940-BFE1-4083-ADA1-BE703F4B8E04}")
CAMERA_GRABBER_IDENTIFIER(vcd_interface_button, "{99B44940-BFE1-4083-ADA1-BE703F4B8E05}")

#undef CAMERA_GRABBER_IDENTIFIER

}  // namespace kelvora::platform::camera_grabber
