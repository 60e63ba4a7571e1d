#pragma once

// One measurement of an experiment: its name and the description of its
// spectroscopy runs (the measurement information list), stored in the
// measurement's folder inside the experiment folder.
//
// Always held through shared pointers: the experiment record and the views
// share one measurement, and its list is shared with whoever fills it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"

namespace kelvora::my_ozu::application {

class my_ozu_measurement {
public:
    using info_list = kvostd::spectroscopy::spectroscopy_measurement_info_list;

    // With a new, empty list.
    explicit my_ozu_measurement(std::string name);

    // The measurement read from its folder, or null when the folder holds no
    // list (logged under "my_ozu_measurement") or the name is not valid
    // (logged as well, so that the experiment's other measurements still
    // load). Malformed information files pass their exception on.
    static std::shared_ptr<my_ozu_measurement> from_xml(const std::filesystem::path& experiment_folder,
                                                        const std::string& name);
    // Writes the list into the measurement folder, creating the folder.
    void to_xml(const std::filesystem::path& experiment_folder) const;

    bool empty() const;
    // Null when the index is not below the number of entries.
    std::shared_ptr<kvostd::spectroscopy::spectroscopy_measurement_info> measurement_info(std::uint64_t index) const;
    // The list itself, not a copy: changes through it change the measurement.
    std::shared_ptr<info_list> measurement_info_list() const { return measurement_info_list_; }

    // UTF-8; the name of the measurement's folder.
    const std::string name_;

private:
    std::shared_ptr<info_list> measurement_info_list_;
};

}  // namespace kelvora::my_ozu::application
