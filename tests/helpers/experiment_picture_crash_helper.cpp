// A program that saves an experiment picture and dies at once (SIGKILL) when
// the save has put the file named on its command line in place: what a crash
// at that moment of a save leaves in the folder.
//
//   experiment_picture_crash_helper <folder> <file name> <grey level>
//                                   <origin x> <origin y> <end x> <end y>
//
// The picture is 64 x 48 pixels of one grey level. Exit status 1: unusable
// arguments; 2: the save failed; 3: the save ended without writing that file.

#include <signal.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <opencv2/core.hpp>

#include "kvostd/util/experiment_image.h"
#include "kvostd/util/picture_codec.h"
#include "kvostd/util/replace_file.h"

namespace {

bool parse(const char* text, double& value) {
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    return error == std::errc() && stop == end;
}

}  // namespace

int main(int argc, char** argv) {
    namespace util = kelvora::kvostd::util;
    double grey = 0, origin_x = 0, origin_y = 0, end_x = 0, end_y = 0;
    if (argc != 8 || !parse(argv[3], grey) || !parse(argv[4], origin_x) || !parse(argv[5], origin_y) ||
        !parse(argv[6], end_x) || !parse(argv[7], end_y))
        return 1;
    util::install_picture_codec(util::make_image_file_codec());
    const util::scoped_after_save crash(argv[2], [] { ::raise(SIGKILL); });
    const auto image = util::experiment_image::create(cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(grey)), {},
                                                      {origin_x, origin_y}, {end_x, end_y});
    try {
        util::experiment_image::save(image, std::filesystem::path(argv[1]));
    } catch (...) {
        return 2;
    }
    return 3;
}
