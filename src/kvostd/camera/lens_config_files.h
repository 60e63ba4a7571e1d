#pragma once

// The two files that keep the cameras' lens set-up from one run to the next:
//   "camera_lens_configurations.xml", root "cameras_config": every lens with
//     all its corrections, under "lenses";
//   "user_camera_lens_stage_settings.xml", root "cameras_user_config": per
//     camera category the lens in use, its correction and whether correction
//     is on, under "config".
// Each entry is an element of its own ("element" when written, any name when
// read) whose values are child elements; an entry element without child
// elements reads as a default entry. A root without any child reads as an
// empty list.
//
// Failures throw std::runtime_error with the texts of util::read_xml_file and
// util::write_xml_file, and "Missing key ..." for a required child that is
// absent. A failed save leaves the previous file as it was.

#include <filesystem>
#include <vector>

#include "kvostd/camera/camera_lens_config.h"
#include "kvostd/camera/cameras_user_config.h"

namespace kelvora::kvostd::camera {

// Record is std::vector<camera_lens_config> or cameras_user_config.
template <class Record>
Record from_xml(const std::filesystem::path& path);

template <>
std::vector<camera_lens_config> from_xml<std::vector<camera_lens_config>>(const std::filesystem::path& path);
template <>
cameras_user_config from_xml<cameras_user_config>(const std::filesystem::path& path);

void to_xml(const std::filesystem::path& path, const std::vector<camera_lens_config>& lenses);
void to_xml(const std::filesystem::path& path, const cameras_user_config& user_config);

}  // namespace kelvora::kvostd::camera
