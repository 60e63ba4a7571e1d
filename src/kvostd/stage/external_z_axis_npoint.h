#pragma once

// The settings of an external Z actuator that the controller drives through
// its user output (calibration signal 12, inversion of user output 2) and
// whose position sensor it reads through a user input (signal 10): each
// signal's name, unit, full-scale value and offset. They live in a small XML
// file (root "properties") and are written into the controller through the
// scan-head core, then read back and compared exactly.
//
// `valid()` says whether the file was readable and the controller took the
// values as sent; the spectroscopy set-up offers "External" only then.
//
// `init` and `apply` log a broken file and a refused configuration under
// "external_z_axis_npoint" and return; a value missing from an otherwise
// readable file is an error that reaches the caller, with the values read
// before it already taken. No lock of its own: `init` and `apply` are never
// called at the same time; the properties guard themselves.

#include <filesystem>

#include "kvostd/util/sci_property_base.h"
#include "kvostd/util/sci_property_xml.h"

namespace kelvora::kvostd::core {
class scan_head_core;
}

namespace kelvora::kvostd::stage {

class external_z_axis_npoint {
public:
    using length_property = util::sci_property_double_with_unit;
    using switch_property = util::sci_property_base<util::sci_property_element_value<bool>>;

    explicit external_z_axis_npoint(core::scan_head_core& scan_head);

    // Stores the path; a file that cannot be read is kept as a backup
    // ("<name>.bak", keep_backup_copy.h) and replaced by one holding the
    // current values (valid stays false and the controller is left alone);
    // one that cannot be kept stays as it is. A readable one is loaded and
    // sent to the controller.
    void init(const std::filesystem::path& path);
    // Loads the stored file and sends it to the controller, if it is readable.
    void apply();
    bool valid() const { return valid_; }

    length_property& out_max() { return out_max_; }
    length_property& out_offset() { return out_offset_; }
    switch_property& out_inverted() { return out_inverted_; }
    length_property& in_max() { return in_max_; }
    length_property& in_offset() { return in_offset_; }
    // Stored with the others but never sent: the controller has no
    // inversion for the input.
    switch_property& in_inverted() { return in_inverted_; }

private:
    bool check_file();
    // Keeps an unreadable file beside it; false when it exists and could
    // not be kept, so that defaults must not be written over it.
    bool keep_unreadable_file();
    void load();
    void save();
    // False when the controller did not give back every value as sent.
    bool configure();
    void configure_and_judge();

    core::scan_head_core& scan_head_;
    bool valid_ = false;
    length_property out_max_;
    length_property out_offset_;
    switch_property out_inverted_;
    length_property in_max_;
    length_property in_offset_;
    switch_property in_inverted_;
    std::filesystem::path path_;
};

}  // namespace kelvora::kvostd::stage
