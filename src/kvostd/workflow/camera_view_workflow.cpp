#include "kvostd/workflow/camera_view_workflow.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "kvostd/camera/cameras_user_config.h"
#include "kvostd/camera/lens_config_files.h"
#include "kvostd/core/camera_core.h"
#include "kvostd/core/camera_lens_configuration.h"
#include "kvostd/core/illumination_core.h"
#include "kvostd/core/scan_head_core.h"
#include "kvostd/illumination/device.h"
#include "kvostd/util/utf8.h"

namespace kelvora::kvostd::workflow {

namespace {

const char* const lens_file_name = "camera_lens_configurations.xml";
const char* const selection_file_name = "user_camera_lens_stage_settings.xml";

// A path built from a wide string would follow the process locale.
std::filesystem::path folder_path(const std::wstring& folder) {
    return util::utf8_to_path(util::wide_to_utf8(folder));
}

void create_missing_parent(const std::filesystem::path& file) {
    if (std::filesystem::exists(file)) return;
    const auto parent = file.parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
}

camera::camera_device main_camera_of(const std::shared_ptr<camera::camera_module>& module) {
    return module ? module->main_camera() : camera::camera_device{};
}

camera::camera_device camera_of(const std::shared_ptr<camera::camera_module>& module,
                                camera::camera_device_category category) {
    return module ? module->camera(category) : camera::camera_device{};
}

}  // namespace

camera_view_workflow::laser_device_type::laser_device_type(camera_view_workflow& workflow)
    : workflow_(&workflow),
      connection_(
          workflow.scan_head_core_.laser_on().value_changed().connect([this](bool on) { laser_changed.emit(on); })) {}

bool camera_view_workflow::laser_device_type::laser_on() const {
    return workflow_->scan_head_core_.laser_on().get_value();
}

bool camera_view_workflow::laser_device_type::laser_controllable() const {
    return workflow_->scan_head_core_.is_laser_controllable();
}

void camera_view_workflow::laser_device_type::set_laser_on(bool on) {
    workflow_->scan_head_core_.laser_on().set_value(on, true);
}

camera_view_workflow::camera_view_workflow(core::camera_core& cameras, core::illumination_core& illumination,
                                           core::scan_head_core& scan_head)
    : workflow_module_base("camera_view_workflow"),
      camera_core_(cameras),
      illumination_core_(illumination),
      scan_head_core_(scan_head) {}

camera_view_workflow::~camera_view_workflow() = default;

void camera_view_workflow::init(const std::wstring& folder) {
    if (initialized_) return;
    initialized_ = true;
    folder_ = folder;

    const auto path = folder_path(folder_);
    core::camera_lens_configuration configuration;
    if (const auto lens_file = path / lens_file_name; std::filesystem::exists(lens_file))
        configuration.lenses = camera::from_xml<std::vector<camera::camera_lens_config>>(lens_file);
    if (const auto selection_file = path / selection_file_name; std::filesystem::exists(selection_file))
        configuration.user_settings = camera::from_xml<camera::cameras_user_config>(selection_file).config;

    camera_core_.start(configuration);
    core_started_ = true;

    overview_module_ = std::make_shared<camera::camera_module>(camera_core_.camera_module(2));
    umv_module_ = std::make_shared<camera::camera_module>(camera_core_.camera_module(3));
    head_module_ = std::make_shared<camera::camera_module>(camera_core_.camera_module(1));

    cameras_changed_connection_ =
        camera_core_.signals_pi().cameras_changed.connect([this] { cameras_changed_.emit(); });
}

void camera_view_workflow::save() {
    if (!core_started_) return;
    const auto path = folder_path(folder_);
    const auto lens_file = path / lens_file_name;
    const auto selection_file = path / selection_file_name;
    create_missing_parent(lens_file);
    create_missing_parent(selection_file);

    auto configuration = camera_core_.lens_configuration();
    camera::to_xml(lens_file, configuration.lenses);
    camera::to_xml(selection_file, camera::cameras_user_config{std::move(configuration.user_settings)});
}

void camera_view_workflow::stop() {
    if (!core_started_) return;
    save();
    camera_core_.stop();
    core_started_ = false;
    overview_module_.reset();
    umv_module_.reset();
    head_module_.reset();
}

camera::camera_device camera_view_workflow::first_module_camera() const {
    return main_camera_of(overview_module_);
}

camera::camera_device camera_view_workflow::second_module_camera() const {
    return main_camera_of(umv_module_);
}

camera::camera_device camera_view_workflow::camera_device_category3() const {
    return camera_of(head_module_, camera::camera_device_category::side_view);
}

camera::camera_device camera_view_workflow::camera_device_category2() const {
    return camera_of(head_module_, camera::camera_device_category::top_view);
}

std::shared_ptr<illumination::device> camera_view_workflow::illumination() {
    return illumination_core_.device();
}

std::shared_ptr<camera_view_workflow::laser_device_type> camera_view_workflow::laser_device() {
    return std::make_shared<laser_device_type>(*this);
}

camera_view_workflow::signal_refs camera_view_workflow::signals_pi() {
    return {signal_ref(cameras_changed_), signal_ref(unused_second_), signal_ref(unused_third_),
            signal_ref(unused_fourth_)};
}

}  // namespace kelvora::kvostd::workflow
