#pragma once

// The seam of the image codecs that experiment pictures are written and read
// with.
//
// `experiment_image` encodes and decodes through the installed codec: while
// none is installed, nothing can be written (the write fails and says so) and
// no picture file can be read (as if it were no picture). The program
// installs `make_image_file_codec()` (OpenCV's image codecs) at start-up;
// tests that write or read pictures install it in their fixture.
//
// Only `make_image_file_codec` calls the codecs, in a source of its own: a
// program that installs none never loads them and the hundred-odd libraries
// they bring along, at every start.

#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace kelvora::kvostd::util {

class picture_codec {
public:
    virtual ~picture_codec() = default;

    // The frame (8-bit, blue-green-red) as a PNG file's bytes, compressed at
    // the level given (0 to 9). False, or an exception, when it cannot be
    // encoded.
    virtual bool encode_png(const cv::Mat& bgr, int compression, std::vector<unsigned char>& file) const = 0;

    // A picture file's bytes as 8-bit blue-green-red; empty when they are
    // no picture it can decode.
    virtual cv::Mat decode(const std::vector<unsigned char>& file) const = 0;
};

// Null while no codec is installed.
std::shared_ptr<const picture_codec> installed_picture_codec();

// Installs the codec of every later write and read (null removes it) and
// returns the one it replaces.
std::shared_ptr<const picture_codec> install_picture_codec(std::shared_ptr<const picture_codec> codec);

// OpenCV's image codecs.
std::shared_ptr<const picture_codec> make_image_file_codec();

}  // namespace kelvora::kvostd::util
