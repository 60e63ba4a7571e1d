// ozu: own translation unit (the one source here that calls the image codecs: in a batch it would
// make every program that links the library load their hundred-odd libraries at start)
#include <opencv2/imgcodecs.hpp>

#include "kvostd/util/picture_codec.h"

namespace kelvora::kvostd::util {

namespace {

class image_file_codec final : public picture_codec {
public:
    bool encode_png(const cv::Mat& bgr, int compression, std::vector<unsigned char>& file) const override {
        return cv::imencode(".PNG", bgr, file, {cv::IMWRITE_PNG_COMPRESSION, compression});
    }

    cv::Mat decode(const std::vector<unsigned char>& file) const override {
        // OpenCV asserts on an empty buffer.
        if (file.empty()) return {};
        return cv::imdecode(file, cv::IMREAD_COLOR);
    }
};

}  // namespace

std::shared_ptr<const picture_codec> make_image_file_codec() {
    return std::make_shared<image_file_codec>();
}

}  // namespace kelvora::kvostd::util
