#include "kvostd/util/experiment_image.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <boost/crc.hpp>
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
// The description of a picture being saved, until both files are in place.
const char* const pending_description_file = ".experiment-pending.xml";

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

// The bytes of a regular file; nothing when there is none or it cannot be
// read.
std::optional<std::string> whole_file(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Which picture a pending description belongs to: the picture file's size
// and CRC-32.
std::string picture_mark(std::string_view bytes) {
    boost::crc_32_type crc;
    crc.process_bytes(bytes.data(), bytes.size());
    return std::to_string(bytes.size()) + ":" + std::to_string(crc.checksum());
}

void write_picture_mark(pugi::xml_node& root, std::string_view picture_bytes) {
    root.append_attribute("picture").set_value(picture_mark(picture_bytes).c_str());
}

// The description a save left pending, when the folder's picture is the one
// it names; nothing otherwise (also when it cannot be read).
std::optional<experiment_image_data> pending_description_of(const fs::path& folder) {
    const fs::path pending = folder / pending_description_file;
    if (!file_exists(pending)) return std::nullopt;
    const std::optional<std::string> picture = whole_file(folder / picture_file);
    if (!picture) return std::nullopt;
    std::optional<experiment_image_data> data;
    try {
        read_xml_file(pending, root_name, [&](const pugi::xml_node& root) {
            if (root.attribute("picture").as_string() == picture_mark(*picture)) data = read_description(root);
        });
    } catch (...) {
        return std::nullopt;
    }
    return data;
}

std::error_code remove_file(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
    return error;
}

void remove_pending_description(const fs::path& pending) {
    if (const std::error_code error = remove_file(pending))
        log(log_level::warning, logger_name,
            "experiment_image::save() could not remove " + pending.string() + ": " + error.message());
}

[[noreturn]] void fail_picture_save(const fs::path& picture, const std::string& reason) {
    const std::string report = "could not write to " + picture.string() + ": " + reason;
    log(log_level::error, logger_name, "experiment_image::save() " + report);
    throw std::runtime_error("ERROR " + report);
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
    // A save that ended between its files left the description of the
    // picture it wrote pending.
    if (auto pending = pending_description_of(folder)) {
        log(log_level::warning, logger_name,
            "experiment_image::load() the picture is placed by the description its interrupted save left: " +
                (folder / pending_description_file).string());
        data = *pending;
    }

    const cv::Mat frame = load_frame_from_file(folder / picture_file);
    return std::shared_ptr<experiment_image>(new experiment_image(frame, data));
}

void experiment_image::save(const std::shared_ptr<const experiment_image>& image, const fs::path& folder) {
    check_save_path_and_image(image, folder);
    const fs::path description = folder / description_file;
    const fs::path picture = folder / picture_file;
    std::vector<uchar> encoded;
    if (const std::string failure = image->encode_frame(encoded); !failure.empty()) fail_picture_save(picture, failure);
    const std::string_view bytes(reinterpret_cast<const char*>(encoded.data()), encoded.size());
    const experiment_image_data data{image->system_key_, image->origin_, image->end_};

    // The two files are replaced one after the other, so a crash can fall
    // between them. The pending description comes first and names the new
    // picture: a load that finds that picture takes the pending description
    // with it, so the folder always holds a pair that belongs together. The
    // previous picture is kept in memory to be put back when the
    // description cannot be written.
    const std::optional<std::string> previous_picture = whole_file(picture);
    const fs::path pending = folder / pending_description_file;
    write_xml_file(pending, root_name, [&](pugi::xml_node& root) {
        write_picture_mark(root, bytes);
        write_description(root, data);
    });
    if (const std::error_code error = replace_file(picture, bytes)) {
        remove_pending_description(pending);
        fail_picture_save(picture, error.message());
    }
    try {
        write_xml_file(description, root_name, [&data](pugi::xml_node& root) { write_description(root, data); });
    } catch (...) {
        // The previous pair goes back; until it is back, the pending
        // description keeps the new picture placed.
        const std::error_code error =
            previous_picture ? replace_file(picture, *previous_picture) : remove_file(picture);
        if (error)
            log(log_level::error, logger_name,
                "experiment_image::save() the previous picture could not be put back: " +
                    could_not_write_to(picture, error));
        else
            remove_pending_description(pending);
        throw;
    }
    remove_pending_description(pending);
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

std::string experiment_image::encode_frame(std::vector<uchar>& encoded) const {
    const auto codec = installed_picture_codec();
    if (!codec) return "no picture codec is installed";
    try {
        // The encoder expects blue-green-red; the frame is red-green-blue.
        cv::Mat bgr;
        cv::cvtColor(frame_, bgr, cv::COLOR_RGB2BGR);
        if (!codec->encode_png(bgr, 9, encoded)) return "the frame could not be encoded as PNG";
    } catch (const std::exception& e) {
        return std::string("the frame could not be encoded as PNG (") + e.what() + ")";
    }
    return {};
}

std::string experiment_image::write_frame(const fs::path& path) const {
    std::vector<uchar> encoded;
    if (std::string failure = encode_frame(encoded); !failure.empty()) return failure;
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
