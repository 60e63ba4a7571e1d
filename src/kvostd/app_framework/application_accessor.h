#pragma once

// The workflows' road to the controller software's application: loading
// parameter, calibration and chart-arrangement files, which files are
// loaded, where and under which names the controller keeps its gallery
// history, and whether the controller runs as a simulation.
//
// Operations block until the controller has answered; while it is not
// connected getters give an empty path or false and setters change nothing.
// A load answers the controller's own verdict (false when it cannot load the
// file, and false when the controller is not connected).

#include <filesystem>
#include <string>

namespace kelvora::kvostd::app_framework {

class application_accessor {
public:
    virtual ~application_accessor() = default;

    void gallery_history_directory_path(const std::filesystem::path& path) { do_gallery_history_directory_path(path); }
    std::filesystem::path gallery_history_directory_path() { return do_gallery_history_directory_path(); }
    void gallery_history_filename_mask(const std::string& mask) { do_gallery_history_filename_mask(mask); }
    void gallery_history_filename_index(int index) { do_gallery_history_filename_index(index); }
    bool load_parameter(const std::filesystem::path& path) { return do_load_parameter(path); }
    std::filesystem::path current_parameter_filename() { return do_current_parameter_filename(); }
    bool load_calibration(const std::filesystem::path& path) { return do_load_calibration(path); }
    bool load_chart_arrangement(const std::filesystem::path& path) { return do_load_chart_arrangement(path); }
    std::filesystem::path current_chart_arrangement_filename() { return do_current_chart_arrangement_filename(); }
    bool simulation() { return do_simulation(); }

    // The application is always reachable through this interface; callers
    // that also handle an absent one ask here.
    bool is_unavailable() const { return false; }

protected:
    virtual void do_gallery_history_directory_path(const std::filesystem::path& path) = 0;
    virtual std::filesystem::path do_gallery_history_directory_path() = 0;
    virtual void do_gallery_history_filename_mask(const std::string& mask) = 0;
    virtual void do_gallery_history_filename_index(int index) = 0;
    virtual bool do_load_parameter(const std::filesystem::path& path) = 0;
    virtual std::filesystem::path do_current_parameter_filename() = 0;
    virtual bool do_load_calibration(const std::filesystem::path& path) = 0;
    virtual bool do_load_chart_arrangement(const std::filesystem::path& path) = 0;
    virtual std::filesystem::path do_current_chart_arrangement_filename() = 0;
    virtual bool do_simulation() = 0;
};

}  // namespace kelvora::kvostd::app_framework
