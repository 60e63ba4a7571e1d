/*
 * Answers the members of the automation object "Application" by registering a handler for each
 * member name. The constructor only registers; the handlers run later, when a member is used, and
 * they capture `this`. What one call leaves for a later one, such as the name of the loaded
 * parameter file, goes through stored settings instead of fields of this class.
 */
#include "simulator/instrument/application_object.h"

#include <filesystem>
#include <fstream>

#include "platform/linux/app_framework/app_file_path.h"
#include "simulator/instrument/object_factory.h"

namespace kelvora::simulator::instrument {

namespace {

// Paths cross as UTF-8 text; on Linux a path's bytes are that text.
std::filesystem::path path_of(const QVariant& text) {
    return std::filesystem::path(text.toString().toStdString());
}

// The error_code overload turns a missing or inaccessible path into false instead of an exception.
// Opening the file then catches one that exists but may not be read; its contents are not checked.
bool readable_file(const std::filesystem::path& p) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec)) return false;
    std::ifstream in(p, std::ios::binary);
    return in.good();
}

}  // namespace

QString application_object::default_gallery_folder() {
    kvolinux::app_framework::app_file_path paths;
    return QString::fromStdString((paths.local_app_data_directory() / "simulated_controller").string());
}

application_object::application_object(std::shared_ptr<controller_server> owner)
    : sim_object(std::move(owner), QStringLiteral("Application")) {
    for (const char* name : {"Approach", "Scan", "Stage", "Spec", "Video", "System", "OperatingMode", "ZController",
                             "ScanHead", "CantileverList", "BatchManager"}) {
        // `name` is captured by value and points to a string literal, so it stays valid after the
        // loop ends.
        on_sub_object(name, [this, name] {
            // The server outlives its objects; the child shares it.
            return make_object(server().shared_from_this(), QString::fromLatin1(name));
        });
    }
    on_read("Version", [] { return QVariant(QStringLiteral("simulated")); });
    on_read("Simulation", [] { return QVariant(true); });
    on_read("CurrentParameterFilename", [this] { return QVariant(setting("CurrentParameterFilename").toString()); });
    on_read("CurrentChartArrangementFilename",
            [this] { return QVariant(setting("CurrentChartArrangementFilename").toString()); });

    // A load answers true for a readable file; the current name follows successful loads only.
    auto loader = [this](const char* current) {
        // After a readable "a.par", a missing "b.par" returns false and leaves "a.par" as the
        // current name. With a null `current` nothing is recorded.
        return [this, current](QVariantList& args) {
            const bool ok = readable_file(path_of(args[0]));
            if (ok && current) store(current, args[0].toString());
            return QVariant(ok);
        };
    };
    on_call("LoadParameter", loader("CurrentParameterFilename"));
    on_call("LoadCalibration", loader(nullptr));
    on_call("LoadChartArrangement", loader("CurrentChartArrangementFilename"));

    on_call("SetGalleryHistoryDirectoryPath", [this](QVariantList& args) {
        store("GalleryHistoryDirectoryPath", args[0].toString());
        return QVariant();
    });
    on_call("GetGalleryHistoryDirectoryPath", [this](QVariantList&) {
        const QVariant stored = server().setting(object_name(), QStringLiteral("GalleryHistoryDirectoryPath"));
        // Only an invalid QVariant selects the default; a stored empty string is valid and comes
        // back empty.
        return QVariant(stored.isValid() ? stored.toString() : default_gallery_folder());
    });
    on_call("SetGalleryHistoryFilenameMask", [this](QVariantList& args) {
        store("GalleryHistoryFilenameMask", args[0].toString());
        return QVariant();
    });
    on_call("SetGalleryHistoryFilenameIndex", [this](QVariantList& args) {
        // Text that is not a number becomes 0 here.
        store("GalleryHistoryFilenameIndex", args[0].toInt());
        return QVariant();
    });
}

}  // namespace kelvora::simulator::instrument
