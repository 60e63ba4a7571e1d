/*
 * Sets up a camera on vizo_base that mirrors its frames and carries three built-in lenses with
 * correction data. The constructor hands vizo_base the format table, sets the flip mode, then
 * creates a lens from each description in built_in_lenses. Connecting, receiving and developing
 * frames all run in vizo_base.
 */
#include "kvostd/camera/device/vexa_vizo_overview.h"

#include <string>

#include "kvostd/camera/lens/factories.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::camera::device {

namespace {

const std::string logger = "camera::device::vexa_vizo_overview";

// Row 0 is the only default, so a new device starts at 2592 x 1944. When a format is picked,
// vizo_base sends the driver the second text and the rate column, not the label.
const video_format_table& formats() {
    // Row 2 runs at 6 frames per second whatever its label says.
    static const video_format_table table{
        {"2592x1944 2fps", "RGB24 (2592x1944)", 2, true},
        {"2048x1536 3fps", "RGB24 (2048x1536)", 3, false},
        {"1296x972 10fps", "RGB24 (1296x972) [Binning 2x]", 6, false},
        {"648x484 25fps", "RGB24 (648x484) [Binning 4x]", 25, false},
    };
    return table;
}

// Fills in what the rows below leave blank: both ids, parsed from text, and the correction's name.
// The correction is taken by value, so it can be completed here before it goes in as the lens's
// single one.
camera_lens_config lens(const char* uid, const char* name, const char* correction_uid, lens_correction values) {
    values.uid = lens_correction_uid::from_string(correction_uid);
    values.name = "default";
    values.creation_date = "";
    return {lens_uid::from_string(uid), camera_device_category::overview, name, {values}};
}

}  // namespace

const std::vector<camera_lens_config>& vexa_vizo_overview::built_in_lenses() {
    // Fields after the three texts: focal length x, y, optical centre x, y,
    // k1, k2, p1, p2, k3, k4, k5, k6, s1, s2, s3, s4, projection error.
    static const std::vector<camera_lens_config> lenses{
        lens("{d42e18d2-08f8-466c-bbda-bee935be0da3}", "8 mm IR Mega default", "{9c2b6c41-0e9c-46f9-abed-d5edba8a8399}",
             {{}, "", "", 6.74001, 9.30109, 0.512255, 0.486773, -3.28147, 1049.81, -0.0918559, 0.0363982, 6637.04,
              4.52022, 1235.88, -7225.95, 0.0899244, -8.68581, 0.0886396, 4.00935, 0.855512}),
        lens("{487efafa-aba7-4036-b136-0b217f61e63b}", "12 mm IR default", "{08c42e9f-8f04-4573-9b4b-b0ecc0a007e8}",
             {{}, "", "", 20.66140951220921, 27.541643207690313, 0.45211160512106496, 0.4201544542035184,
              -142.66592397312158, 362.2122374431421, 0.01734378294528873, -0.0073363284967353695,
              0.4672170333165488, -132.0740583347643, -359.2055913619602, -0.46423260312298137,
              0.015906518520132973, 18.60660655931445, 0.09340948709241934, -120.53996425226944,
              0.8777225563740255}),
        lens("{d47a51b1-f63a-4246-a481-f11cd23bfcf5}", "16 mm IR Mega 1/2.5\"", "{21bc3e45-204c-4c47-8224-1b93965f818e}",
             {{}, "", "", 108.81448372830768, 135.52612010657177, 0.5022475337857462, 0.4999224628675607,
              -22.02370550291619, 0.007270165015679763, 0.12223120799501386, -0.10088214824293065,
              2.2378612171552958e-07, -60.93196902213237, -0.007278169852789023, -2.2399182614050015e-07,
              0.32849334171166933, -1.8438351810197162, 0.0062013720619073474, -0.26020205637531396,
              0.8338223690475696}),
    };
    return lenses;
}

vexa_vizo_overview::vexa_vizo_overview(const camera_info& info) : vizo_base(info, formats()) {
    util::log(util::log_level::debug, logger, "vexa_vizo_overview() " + std::to_string(info.index));
    // Mode 2 swaps left and right: column 0 of a 2592-wide frame ends up as column 2591.
    set_flip(2);
    // The first lens added becomes the current one.
    for (const auto& description : built_in_lenses()) {
        camera_lens added = lens::create(description);
        add_lens(added);
        added.correction_enabled(true);
    }
}

vexa_vizo_overview::~vexa_vizo_overview() {
    // Called here although vizo_base calls it again: once this destructor ends, virtual calls from
    // a task or a frame no longer reach this class.
    shut_down();
    util::log(util::log_level::debug, logger, "~vexa_vizo_overview() " + std::to_string(info().index));
}

bool vexa_vizo_overview::do_supports_lens_correction() {
    return true;
}

}  // namespace kelvora::kvostd::camera::device
