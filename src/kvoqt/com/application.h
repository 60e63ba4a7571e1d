#pragma once

// The application accessor on the controller's `Application` object, by the
// accessor call pattern. Paths go to the controller as UTF-8 text and come
// back the same way; the loads pass the controller's verdict on unchanged.

#include "kvoqt/com/accessor_helper.h"
#include "kvostd/app_framework/application_accessor.h"

namespace kelvora::kvoqt::com {

class application : public kvostd::app_framework::application_accessor, public accessor_helper {
public:
    explicit application(com_client_qt* client);

protected:
    void do_gallery_history_directory_path(const std::filesystem::path& path) override;
    std::filesystem::path do_gallery_history_directory_path() override;
    void do_gallery_history_filename_mask(const std::string& mask) override;
    void do_gallery_history_filename_index(int index) override;
    bool do_load_parameter(const std::filesystem::path& path) override;
    std::filesystem::path do_current_parameter_filename() override;
    bool do_load_calibration(const std::filesystem::path& path) override;
    bool do_load_chart_arrangement(const std::filesystem::path& path) override;
    std::filesystem::path do_current_chart_arrangement_filename() override;
    bool do_simulation() override;

private:
    // A method taking one path and answering whether it succeeded.
    bool load(const char* signature, const std::filesystem::path& path);
    std::filesystem::path read_path(const char* property);
};

}  // namespace kelvora::kvoqt::com
