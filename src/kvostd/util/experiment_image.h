#pragma once

// The picture an experiment is planned on, and where it lies.
//
// The operator places measurement positions on a picture of the sample; to
// turn picture positions into stage positions the picture carries the key of
// the coordinate system it was taken in, the coordinates of two opposite
// corners (origin and end) and, derived once from them,
//     size            = (|end.x − origin.x|, |end.y − origin.y|)
//     meter_per_pixel = (size.x / columns, size.y / rows)
// (metres per pixel when the corners are in metres).
//
// An image is created complete and never changed; holders share it through
// shared pointers, and any thread may read it. It owns a deep copy of its
// frame: 8-bit pixels, three channels, red-green-blue (a frame handed to
// `create` is kept as it is).
//
// In an experiment folder it is two files:
//   "experiment.xml"  root "experiment-image" with "system_key" (36 lowercase
//                     characters), "origin" {"x", "y"} and "end" {"x", "y"}
//   "experiment.png"  the frame, PNG compression 9, stored in true colours
// The picture is encoded and decoded by the installed picture codec
// (picture_codec.h); without one it can be neither written nor read.
// Loading forgives a missing or broken "experiment.xml" (the nil key and the
// corners (0, 0) stand in for what it does not provide); it insists on a
// readable "experiment.png". A pending description that a save interrupted
// between its files left (see `save`) places the picture instead of
// "experiment.xml" when the picture is the one it names. Failures throw std::runtime_error; those raised
// by the checks below are logged at the throw site.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "kvostd/core/system_tag_key.h"
#include "kvostd/math/point_xy_template.h"
#include "kvostd/util/uuid_base.h"

namespace kelvora::kvostd::util {

// What "experiment.xml" holds.
struct experiment_image_data {
    uuid_base<core::system_tag_key> system_key;
    math::point_xy_template<double> origin;
    math::point_xy_template<double> end;
};

class experiment_image {
public:
    using system_key_type = uuid_base<core::system_tag_key>;
    using point = math::point_xy_template<double>;

    static std::shared_ptr<experiment_image> create(const cv::Mat& frame, const system_key_type& key,
                                                    const point& origin, const point& end);

    // Reads both files from the folder. Throws "experiment_image::check_path()
    // ...", "experiment_image::check_load_path() image file missing" or
    // "load_frame_from_file() Experiment image empty".
    static std::shared_ptr<experiment_image> load(const std::filesystem::path& folder);

    // Writes both files into the folder, each replacing an existing one
    // whole or not at all, so that the folder holds the old pair or the new
    // one whatever happens, a crash between the two files included: first
    // ".experiment-pending.xml" (the new description, naming the new
    // picture by its size and CRC-32), then "experiment.png", then
    // "experiment.xml"; the pending file is removed at the end. When the
    // description cannot be written, the previous picture is put back
    // (removed when there was none); a failure to put it back is logged, and
    // the pending file then stays to place the new picture. Throws the check
    // errors, the XML files' errors ("ERROR could not write to <path>:
    // <reason>", ...) and "ERROR could not write to <picture>: <reason>" when
    // the picture could not be encoded or written (logged as well).
    static void save(const std::shared_ptr<const experiment_image>& image, const std::filesystem::path& folder);

    // The folder holds both files (whatever they hold).
    static bool stored_in(const std::filesystem::path& folder);
    // The folder exists and is a directory.
    static void check_path(const std::filesystem::path& folder);
    // check_path, a warning when "experiment.xml" is missing, an error when
    // "experiment.png" is.
    static void check_load_path(const std::filesystem::path& folder);
    // An image with pixels, and check_path.
    static void check_save_path_and_image(const std::shared_ptr<const experiment_image>& image,
                                          const std::filesystem::path& folder);

    const cv::Mat& frame() const { return frame_; }
    system_key_type system_key() const { return system_key_; }
    point origin() const { return origin_; }
    point end() const { return end_; }
    point size() const { return size_; }
    point meter_per_pixel() const { return meter_per_pixel_; }

    // Writes the frame as PNG to the file, replacing it whole or not at all.
    // Never throws: returns whether the whole file was written, and logs the
    // reason at error level when not (nothing is written for an empty frame,
    // which is only a debug note).
    bool frame_to_file(const std::filesystem::path& path) const;

private:
    experiment_image(const cv::Mat& frame, const experiment_image_data& data);
    // The frame as the picture file's bytes; why it cannot be encoded ("no
    // picture codec is installed", ...), or empty.
    std::string encode_frame(std::vector<uchar>& encoded) const;
    // frame_to_file without its log lines: why it failed ("No space left on
    // device", "no picture codec is installed", ...), or empty once the file
    // holds the picture.
    std::string write_frame(const std::filesystem::path& path) const;

    cv::Mat frame_;
    system_key_type system_key_;
    point origin_;
    point end_;
    point size_;
    point meter_per_pixel_;
};

// Reads a picture file as 8-bit red-green-blue. Anything that keeps it from
// being read or decoded is logged and ends in std::runtime_error
// "load_frame_from_file() Experiment image empty".
cv::Mat load_frame_from_file(const std::filesystem::path& path);

}  // namespace kelvora::kvostd::util
