/*
 * Carries out the application operations as property reads and method calls on the controller's
 * application object, each inside one com_access. The three loads share load(), and the two
 * filename reads share read_path(). Paths and texts are converted inside the access, so without a
 * connection nothing is converted and the caller gets the value-initialised result.
 */
#include "kvoqt/com/application.h"

namespace kelvora::kvoqt::com {

application::application(com_client_qt* client) : accessor_helper(client) {}

bool application::load(const char* signature, const std::filesystem::path& path) {
    // Capturing the path by reference is enough, because the calling thread waits in com_access
    // until the access has run. A version that did not wait would need a copy.
    return com_access<bool>(
        [signature, &path](com_client_qt& c) { return invoke<bool>(*c.application(), signature, to_controller_path(path)); });
}

std::filesystem::path application::read_path(const char* property) {
    return com_access<std::filesystem::path>(
        [property](com_client_qt& c) { return from_controller_path(read_property<QString>(*c.application(), property)); });
}

void application::do_gallery_history_directory_path(const std::filesystem::path& path) {
    com_access<void>([&path](com_client_qt& c) {
        invoke<void>(*c.application(), "SetGalleryHistoryDirectoryPath(QString)", to_controller_path(path));
    });
}

std::filesystem::path application::do_gallery_history_directory_path() {
    return com_access<std::filesystem::path>([](com_client_qt& c) {
        // The result type has to be the method's own, QString, since qt_metacall writes through
        // its bare address. The conversion to a path comes afterwards.
        return from_controller_path(invoke<QString>(*c.application(), "GetGalleryHistoryDirectoryPath()"));
    });
}

void application::do_gallery_history_filename_mask(const std::string& mask) {
    com_access<void>([&mask](com_client_qt& c) {
        invoke<void>(*c.application(), "SetGalleryHistoryFilenameMask(QString)", to_controller_text(mask));
    });
}

void application::do_gallery_history_filename_index(int index) {
    com_access<void>([index](com_client_qt& c) {
        invoke<void>(*c.application(), "SetGalleryHistoryFilenameIndex(int)", index);
    });
}

bool application::do_load_parameter(const std::filesystem::path& path) {
    return load("LoadParameter(QString)", path);
}

std::filesystem::path application::do_current_parameter_filename() {
    return read_path("CurrentParameterFilename");
}

bool application::do_load_calibration(const std::filesystem::path& path) {
    return load("LoadCalibration(QString)", path);
}

bool application::do_load_chart_arrangement(const std::filesystem::path& path) {
    return load("LoadChartArrangement(QString)", path);
}

std::filesystem::path application::do_current_chart_arrangement_filename() {
    return read_path("CurrentChartArrangementFilename");
}

bool application::do_simulation() {
    // False also stands for "not connected", so a caller who must tell the two apart has to ask
    // the client.
    return com_access<bool>([](com_client_qt& c) { return read_property<bool>(*c.application(), "Simulation"); });
}

}  // namespace kelvora::kvoqt::com
