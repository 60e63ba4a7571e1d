#pragma once

// Experiment pictures for tests that write and read them without loading the
// image codecs (a hundred-odd libraries at every start of every test of the
// program): the file holds the frame's rows, columns and pixel bytes, and
// reads back exactly. The picture files themselves are tested with the real
// codecs (kvostd_image_tests) and through the whole program.
//
// scoped_raw_picture_codec installs it for its own life, e.g. as a member of
// a fixture, and puts back the codec it replaced.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kvostd/util/picture_codec.h"

namespace ozu_test {

class raw_picture_codec final : public kelvora::kvostd::util::picture_codec {
public:
    bool encode_png(const cv::Mat& bgr, int, std::vector<unsigned char>& file) const override {
        if (bgr.type() != CV_8UC3 || bgr.empty()) return false;
        const cv::Mat pixels = bgr.isContinuous() ? bgr : bgr.clone();
        file.assign(magic, magic + sizeof magic);
        append(file, static_cast<std::uint32_t>(pixels.rows));
        append(file, static_cast<std::uint32_t>(pixels.cols));
        file.insert(file.end(), pixels.data, pixels.data + pixels.total() * pixels.elemSize());
        return true;
    }

    cv::Mat decode(const std::vector<unsigned char>& file) const override {
        const std::size_t header = sizeof magic + 2 * sizeof(std::uint32_t);
        if (file.size() < header || std::memcmp(file.data(), magic, sizeof magic) != 0) return {};
        std::uint32_t rows = 0;
        std::uint32_t columns = 0;
        std::memcpy(&rows, file.data() + sizeof magic, sizeof rows);
        std::memcpy(&columns, file.data() + sizeof magic + sizeof rows, sizeof columns);
        if (file.size() - header != std::size_t{rows} * columns * 3) return {};
        cv::Mat frame(static_cast<int>(rows), static_cast<int>(columns), CV_8UC3);
        std::memcpy(frame.data, file.data() + header, file.size() - header);
        return frame;
    }

private:
    static constexpr unsigned char magic[8] = {'o', 'z', 'u', '-', 'r', 'a', 'w', '\n'};

    static void append(std::vector<unsigned char>& file, std::uint32_t value) {
        unsigned char bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        file.insert(file.end(), bytes, bytes + sizeof value);
    }
};

class scoped_raw_picture_codec {
public:
    scoped_raw_picture_codec()
        : previous_(kelvora::kvostd::util::install_picture_codec(std::make_shared<raw_picture_codec>())) {}
    ~scoped_raw_picture_codec() { kelvora::kvostd::util::install_picture_codec(previous_); }
    scoped_raw_picture_codec(const scoped_raw_picture_codec&) = delete;
    scoped_raw_picture_codec& operator=(const scoped_raw_picture_codec&) = delete;

private:
    std::shared_ptr<const kelvora::kvostd::util::picture_codec> previous_;
};

}  // namespace ozu_test
