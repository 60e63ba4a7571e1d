/*
 * Loads and saves a measurement's information list in the folder derived from its name. The list
 * pointer is never null: the constructor makes an empty list, and from_xml replaces it only with
 * one it has tested. empty and measurement_info dereference it on that ground.
 */
#include "application/my_ozu_measurement.h"

#include <utility>

#include "application/measurement_folder.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"

namespace kelvora::my_ozu::application {

namespace {

namespace util = kvostd::util;

const char* const logger_name = "my_ozu_measurement";

}  // namespace

my_ozu_measurement::my_ozu_measurement(std::string name)
    : name_(std::move(name)), measurement_info_list_(std::make_shared<info_list>()) {}

std::shared_ptr<my_ozu_measurement> my_ozu_measurement::from_xml(const std::filesystem::path& experiment_folder,
                                                                 const std::string& name) {
    // Tested first because prepare_measurement_folder_path would throw for such a name. It still
    // throws when the experiment folder itself is missing.
    if (!is_valid_measurement_name(name)) {
        util::log(util::log_level::error, logger_name, "my_ozu_measurement::from_xml() invalid measurement name " + name);
        return nullptr;
    }
    const auto folder = prepare_measurement_folder_path(experiment_folder, name);
    auto list = kvostd::spectroscopy::from_xml(folder);
    if (!list) {
        util::log(util::log_level::error, logger_name,
                  "from_xml() spectroscopy_measurement_info_list_sptr is nullptr; measurement_folder = " +
                      util::path_to_utf8(folder));
        return nullptr;
    }
    auto measurement = std::make_shared<my_ozu_measurement>(name);
    measurement->measurement_info_list_ = std::move(list);
    return measurement;
}

void my_ozu_measurement::to_xml(const std::filesystem::path& experiment_folder) const {
    // The constructor accepts any name, so an invalid one is refused here, with an exception,
    // before anything is written.
    kvostd::spectroscopy::to_xml(measurement_info_list_, prepare_measurement_folder_path(experiment_folder, name_));
}

bool my_ozu_measurement::empty() const { return measurement_info_list_->empty(); }

std::shared_ptr<kvostd::spectroscopy::spectroscopy_measurement_info> my_ozu_measurement::measurement_info(
    std::uint64_t index) const {
    // On an empty list index 0 is already not below the size, so it gives null as well.
    if (index >= measurement_info_list_->size()) return nullptr;
    return (*measurement_info_list_)[index];
}

}  // namespace kelvora::my_ozu::application
