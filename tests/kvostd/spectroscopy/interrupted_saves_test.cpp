// Every kind of file OZU saves survives a save that fails part-way: the
// settings and stored calibrations, lens files, the experiment picture and
// its description, the measurement information, result files and CSV
// exports. (The parameter files have their case with the workflow's tests.)

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "kvostd/camera/lens_config_files.h"
#include "kvostd/config/backend.h"
#include "kvostd/config/coordinates_core_configuration_v1.h"
#include "kvostd/config/my_ozu_configuration_v1.h"
#include "kvostd/spectroscopy/data_provider_aggregation.h"
#include "kvostd/spectroscopy/data_provider_scalar.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "kvostd/spectroscopy/write_columns_csv.h"
#include "kvostd/spectroscopy/writer_data_aggregation.h"
#include "kvostd/spectroscopy/writer_data_scalar.h"
#include "kvostd/util/experiment_image.h"
#include "kvostd/util/uri.h"
#include "kvostd/util/utf8.h"
#include "support/interrupted_save.h"
#include "support/raw_picture_codec.h"
#include "support/temp_dir.h"

namespace interrupted_saves_test {

namespace fs = std::filesystem;
namespace config = kelvora::kvostd::config;
namespace camera = kelvora::kvostd::camera;
namespace spectroscopy = kelvora::kvostd::spectroscopy;
namespace util = kelvora::kvostd::util;

// Makes the folder below the test's own directory and returns its path. Asking twice for the same
// name is fine, because create_directories accepts a folder that is already there. The test relies
// on that for "settings" and "lenses", which hold two files each.
fs::path folder_in(const ozu_test::temp_dir& dir, const std::string& name) {
    fs::create_directories(dir / name);
    return dir / name;
}

// The settings as the core configuration keeps them: written once, when
// the last copy of the backend goes.
void store_settings(const fs::path& file, int content) {
    // This local backend goes at the closing brace, so the file is written before store_settings
    // returns. That is why the report of a failed save, expected further down, comes from the
    // destructor ~backend_xml_impl() and not from store_record.
    config::backend settings = *config::make_backend(util::uri("xml-file:" + file.string()));
    config::my_ozu_configuration_v1 record;
    record.last_hardware_setup = content;
    config::store_record(settings, record);
}

// Stored calibrations, written at every store.
void store_calibrations(const fs::path& file, int content) {
    config::backend calibrations = *config::make_backend(util::uri("xml-file-no-cache:" + file.string()));
    kelvora::kvostd::core::coordinates_core_configuration_v1 record;
    // The content ends up in the stored number, 0 giving 1.0 and 1 giving 2.0, so files of two
    // different contents can be told apart.
    record.scalars.push_back({{}, 1.0 + content});
    config::store_record(calibrations, record);
}

// One call writes both experiment.xml and experiment.png, so two cases below share this function
// and differ only in the file they watch.
void save_experiment(const fs::path& folder, int content) {
    // The content changes the colour of the picture, for example (1, 2, 3) for content 1.
    const cv::Mat frame(4, 6, CV_8UC3, cv::Scalar(content, 2 * content, 3));
    // The first factor changes with the content as well, and the + 1 keeps it above zero for
    // content 0.
    util::experiment_image::save(util::experiment_image::create(frame, {}, {0, 0}, {1e-3 * (content + 1), 1e-3}),
                                 folder);
}

// A single to_xml call produces both the spec_maps and the measurement file, each with a case of
// its own below. The content goes into three fields of the one entry in the list.
void save_measurement(const fs::path& folder, int content) {
    auto info = std::make_shared<spectroscopy::spectroscopy_measurement_info>();
    info->status = content;
    info->spring_constant = content;
    info->kvd_file = "map_" + std::to_string(content) + ".kvd";
    spectroscopy::to_xml(std::make_shared<spectroscopy::spectroscopy_measurement_info_list>(
                             spectroscopy::spectroscopy_measurement_info_list{info}),
                         folder);
}

// The result collectors, fed one more value before every save.
struct results {
    // Both the aggregation provider and the scalar writer listen to the scalar provider, and the
    // aggregation writer listens to the aggregation provider. One emitted value therefore reaches
    // both writers.
    results() {
        aggregation.set_source(scalar);
        scalar_writer.set_source(scalar);
        aggregation_writer.set_source(aggregation);
    }
    void add(int content) {
        scalar.value_updated_.emit(static_cast<std::size_t>(content), 0.5 + content,
                                   util::unit{util::unit::newton_per_meter}, spectroscopy::data_set::phase::forward,
                                   spectroscopy::data_set::signal::deflection, "Slope", nullptr);
    }

    // Members are destroyed in reverse order, so the writers go before the providers they are
    // connected to. Keep the providers declared first.
    spectroscopy::data_provider_scalar scalar;
    spectroscopy::data_provider_aggregation aggregation;
    spectroscopy::writer_data_scalar scalar_writer;
    spectroscopy::writer_data_aggregation aggregation_writer;
};

TEST(InterruptedSave, LeavesThePreviousFileOfEveryKindAndReportsTheFailure) {
    ozu_test::temp_dir dir;
    const ozu_test::scoped_raw_picture_codec codec;
    // The scalar and the aggregation case feed this one object, so the aggregation file also
    // contains what the scalar case added before it.
    results collected;

    const fs::path settings = folder_in(dir, "settings") / "application.xml";
    const fs::path calibrations = folder_in(dir, "settings") / "coordinates.xml";
    // A settings file kept elsewhere and reached through a link.
    folder_in(dir, "elsewhere");
    const fs::path linked_settings = folder_in(dir, "linked") / "application.xml";
    // A relative link target is resolved from the folder of the link, so this leads from "linked"
    // across to "elsewhere". The target file does not exist yet at this point, which
    // create_symlink permits. Its folder must exist, though, or the first save through the link
    // would have nowhere to put the file.
    fs::create_symlink("../elsewhere/application.xml", linked_settings);
    const fs::path lenses = folder_in(dir, "lenses") / "camera_lens_configurations.xml";
    const fs::path lens_choice = folder_in(dir, "lenses") / "user_camera_lens_stage_settings.xml";
    const fs::path experiment = folder_in(dir, "experiment");
    const fs::path measurement = folder_in(dir, "measurement");
    // The result files lie in the same folder as the measurement information, so those four cases
    // work side by side in one directory.
    const fs::path scalar_results = measurement / "scalar_data_1";
    const fs::path aggregation_results = measurement / "aggregation_data_1";
    const fs::path csv = folder_in(dir, "export") / "curve.csv";

    // Each report says why the save failed.
    const std::string full = ": No space left on device";
    // Each entry holds a name, the file to watch, the function that saves a given content, and the
    // expected report. The functions capture the paths and the collectors by reference, so those
    // locals must be declared before this list and outlive it. The two settings reports quote the
    // uri in its to_string() form, while the others quote the plain path.
    const std::vector<ozu_test::interrupted_save> saves = {
        {"settings", settings, [&](int content) { store_settings(settings, content); },
         "~backend_xml_impl() failed to save to file: " + util::uri("xml-file:" + settings.string()).to_string()},
        {"settings through a link", linked_settings, [&](int content) { store_settings(linked_settings, content); },
         "~backend_xml_impl() failed to save to file: " +
             util::uri("xml-file:" + linked_settings.string()).to_string()},
        {"stored calibrations", calibrations, [&](int content) { store_calibrations(calibrations, content); },
         "backend_xml_impl::save_to_file() failed to save file: " + calibrations.string() + full},
        {"lenses", lenses,
         [&](int content) {
             // One lens configuration, with the content as text in its third member.
             camera::to_xml(lenses, std::vector<camera::camera_lens_config>(1, {{}, {}, std::to_string(content), {}}));
         },
         "ERROR could not write to " + lenses.string() + full},
        {"lens choice", lens_choice,
         [&](int content) {
             // Here the content sets the number of entries, all of them default ones: content 0
             // saves one and content 1 saves two.
             camera::to_xml(lens_choice, camera::cameras_user_config{std::vector<camera::lens_selection>(content + 1)});
         },
         "ERROR could not write to " + lens_choice.string() + full},
        {"experiment description", experiment / "experiment.xml",
         [&](int content) { save_experiment(experiment, content); },
         "ERROR could not write to " + (experiment / "experiment.xml").string() + full},
        {"experiment picture", experiment / "experiment.png",
         [&](int content) { save_experiment(experiment, content); },
         "ERROR could not write to " + (experiment / "experiment.png").string() + full},
        {"measurement maps", measurement / "spec_maps", [&](int content) { save_measurement(measurement, content); },
         "ERROR could not write to " + (measurement / "spec_maps").string() + full},
        {"measurement", measurement / "measurement", [&](int content) { save_measurement(measurement, content); },
         "ERROR could not write to " + (measurement / "measurement").string() + full},
        {"scalar results", scalar_results,
         [&](int content) {
             // The value has to be added before the write, or the file would not contain it.
             collected.add(content);
             collected.scalar_writer.write(util::utf8_to_wide(scalar_results.string()));
         },
         "ERROR could not write to " + scalar_results.string() + full},
        {"aggregation results", aggregation_results,
         [&](int content) {
             collected.add(content);
             collected.aggregation_writer.write(util::utf8_to_wide(aggregation_results.string()));
         },
         "writer_data_aggregation::write() could not write to " + aggregation_results.string() + full},
        {"CSV export", csv,
         [&](int content) {
             // Multiplying by 1.0 makes the content a double, because a braced list of doubles
             // refuses an int variable as a narrowing conversion.
             spectroscopy::write_columns_csv(csv.string(), {{1.5, 1.0 * content}});
         },
         "write_stream_to_file() could not write to " + csv.string() + full},
    };
    // The cases run one after the other in the order of the list, and the files of earlier cases
    // stay in place for later ones.
    for (const auto& save : saves) ozu_test::expect_interrupted_save_keeps_the_previous_file(save);
}

}  // namespace interrupted_saves_test
