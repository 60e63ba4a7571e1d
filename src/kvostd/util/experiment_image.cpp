#include "kvostd/util/experiment_image.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>
#include <pugixml.hpp>

#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "kvostd/util/picture_codec.h"
#include "kvostd/util/replace_file.h"
#include "kvostd/util/xml_file.h"
#include "kvostd/util/xml_values.h"

namespace kelvora::kvostd::util {

namespace {

namespace fs = std::filesystem;

const char* const logger_name = "experiment_image";
const char* const description_file = "experiment.xml";
const char* const picture_file = "experiment.png";
const char* const root_name = "experiment-image";

bool has_child_elements(const pugi::xml_node& node) {
    for (const pugi::xml_node child : node.children())
        if (child.type() == pugi::node_element) return true;
    return false;
}

// A corner element must be present; an empty one keeps the corner at (0, 0).
void read_corner(const pugi::xml_node& root, const char* key, math::point_xy_template<double>& corner) {
    const pugi::xml_node element = xml_required_child(root, key);
    if (!has_child_elements(element)) return;
    xml_read_double(element, "x", corner.x);
    xml_read_double(element, "y", corner.y);
}

experiment_image_data read_description(const pugi::xml_node& root) {
    experiment_image_data data;
    if (!has_child_elements(root)) return data;
    xml_read_uuid(root, "system_key", data.system_key);
    read_corner(root, "origin", data.origin);
    read_corner(root, "end", data.end);
    return data;
}

void write_corner(pugi::xml_node& root, const char* key, const math::point_xy_template<double>& corner) {
    pugi::xml_node element = root.append_child(key);
    xml_write_double(element, "x", corner.x);
    xml_write_double(element, "y", corner.y);
}

void write_description(pugi::xml_node& root, const experiment_image_data& data) {
    xml_write_uuid(root, "system_key", data.system_key);
    write_corner(root, "origin", data.origin);
    write_corner(root, "end", data.end);
}

bool file_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

}  // namespace

bool experiment_image::stored_in(const fs::path& folder) {
    return file_exists(folder / description_file) && file_exists(folder / picture_file);
}

void experiment_image::check_path(const fs::path& folder) {
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (!fs::exists(status)) KVO_THROW(std::runtime_error("experiment_image::check_path() path does not exists"));
    if (!fs::is_directory(status)) KVO_THROW(std::runtime_error("experiment_image::check_path() path not a directory"));
}

void experiment_image::check_load_path(const fs::path& folder) {
    check_path(folder);
    if (!file_exists(folder / description_file))
        log(log_level::warning, logger_name, "experiment_image::check_load_path() xml file missing");
    if (!file_exists(folder / picture_file))
        KVO_THROW(std::runtime_error("experiment_image::check_load_path() image file missing"));
}

void experiment_image::check_save_path_and_image(const std::shared_ptr<const experiment_image>& image,
                                                 const fs::path& folder) {
    if (!image || image->frame().empty())
        KVO_THROW(std::runtime_error(
            "experiment_image::check_save_path_and_image() provided image is nullptr or frame().empty()"));
    check_path(folder);
}

std::shared_ptr<experiment_image> experiment_image::load(const fs::path& folder) {
    check_load_path(folder);

    // The description only places the picture; a picture without it is
    // still worth opening, so every failure to read it is dropped and
    // nothing of a half-read file is taken.
    experiment_image_data data;
    try {
        read_xml_file(folder / description_file, root_name,
                      [&data](const pugi::xml_node& root) { data = read_description(root); });
    } catch (...) {
    }

    const cv::Mat frame = load_frame_from_file(folder / picture_file);
    return std::shared_ptr<experiment_image>(new experiment_image(frame, data));
}

void experiment_image::save(const std::shared_ptr<const experiment_image>& image, const fs::path& folder) {
    check_save_path_and_image(image, folder);
    const experiment_image_data data{image->system_key_, image->origin_, image->end_};
    const fs::path description = folder / description_file;
    const fs::path picture = folder / picture_file;
    // The description places the picture beside it: when the picture cannot
    // be written, the previous description goes back, so that the folder
    // keeps the previous pair rather than new corners on an old picture.
    std::optional<std::string> previous_description;
    {
        std::error_code error;
        if (fs::is_regular_file(description, error)) {
            std::ifstream in(description, std::ios::binary);
            if (in) {
                std::ostringstream bytes;
                bytes << in.rdbuf();
                previous_description = bytes.str();
            }
        }
    }
    write_xml_file(description, root_name, [&data](pugi::xml_node& root) { write_description(root, data); });
    const std::string failure = image->write_frame(picture);
    if (failure.empty()) return;
    const std::string report = "could not write to " + picture.string() + ": " + failure;
    log(log_level::error, logger_name, "experiment_image::save() " + report);
    if (previous_description) {
        if (const std::error_code error = replace_file(description, *previous_description))
            log(log_level::error, logger_name,
                "experiment_image::save() the previous description could not be put back: " +
                    could_not_write_to(description, error));
    } else {
        std::error_code error;
        fs::remove(description, error);
    }
    throw std::runtime_error("ERROR " + report);
}

bool experiment_image::frame_to_file(const fs::path& path) const {
    if (frame_.empty()) {
        log_debug(logger_name, "experiment_image::frame_to_file() No image written: frame is empty ");
        return false;
    }
    log_debug(logger_name, "experiment_image::store_frame_to_file() path = " + path.string());
    const std::string failure = write_frame(path);
    if (!failure.empty()) {
        log(log_level::error, logger_name,
            "experiment_image::frame_to_file() could not write to " + path.string() + ": " + failure);
        log_debug(logger_name, "experiment_image::frame_to_file() No image written: " + path.string());
        return false;
    }
    log_debug(logger_name, "experiment_image::frame_to_file() written: " + path.string());
    return true;
}

std::string experiment_image::write_frame(const fs::path& path) const {
    const auto codec = installed_picture_codec();
    if (!codec) return "no picture codec is installed";
    std::vector<uchar> encoded;
    try {
        // The encoder expects blue-green-red; the frame is red-green-blue.
        cv::Mat bgr;
        cv::cvtColor(frame_, bgr, cv::COLOR_RGB2BGR);
        if (!codec->encode_png(bgr, 9, encoded)) return "the frame could not be encoded as PNG";
    } catch (const std::exception& e) {
        return std::string("the frame could not be encoded as PNG (") + e.what() + ")";
    }

    // Replaced whole: a picture cut short would no longer load, and the
    // experiment would open without it.
    const std::error_code error =
        replace_file(path, std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()));
    return error ? error.message() : std::string();
}

cv::Mat load_frame_from_file(const std::filesystem::path& path) {
    log_debug(logger_name, "experiment_image::load_frame_from_file() path = " + path.string());
    cv::Mat result;
    try {
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error)) {
            std::ifstream in(path, std::ios::binary);
            if (!in.good()) KVO_THROW(std::runtime_error("load_frame_from_file() ifstream not good"));
            in.exceptions(std::ios::failbit | std::ios::badbit);
            in.seekg(0, std::ios::end);
            std::vector<uchar> bytes(static_cast<std::size_t>(in.tellg()));
            in.seekg(0, std::ios::beg);
            in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            // Bytes that are no picture, or no codec to read them, leave the
            // result empty.
            const auto codec = installed_picture_codec();
            if (!codec) {
                log(log_level::error, logger_name,
                    "experiment_image::load_frame_from_file() no picture codec is installed to read " + path.string());
            } else {
                const cv::Mat decoded = codec->decode(bytes);
                if (!decoded.empty()) cv::cvtColor(decoded, result, cv::COLOR_BGR2RGB);
            }
        } else {
            KVO_THROW(std::runtime_error(
                fmt::format("load_frame_from_file() path does not exist or is not a regualr file: {}", path.string())));
        }
    } catch (...) {
        // Logged where thrown; the caller learns of it as an empty picture.
    }
    if (result.empty()) KVO_THROW(std::runtime_error("load_frame_from_file() Experiment image empty"));
    return result;
}

}  // namespace kelvora::kvostd::util
