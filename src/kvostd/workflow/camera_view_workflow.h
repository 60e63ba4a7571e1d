#pragma once

// The module through which the application and its views reach the optical
// cameras. init(folder) reads the stored lens files, starts the camera core
// with them and keeps the overview, UMV and head modules; stop() writes the
// lens configuration as the devices hold it and stops the camera core. In
// between it hands out camera, illumination and laser devices. Everything
// runs on the caller's thread; the workflow takes no lock.
//
// A lens file that cannot be read (not XML, another root, a missing key, a
// folder or a loop of symbolic links in its place) counts as missing, so the
// cameras start with their default lenses, and is reported: an error line
// names it with the reason, and lens_file_messages() holds one message for
// the operator that says where the old file is. A regular file is kept
// beside itself as a backup copy (util::keep_backup_copy) and replaced by
// the next save; anything else, or a file that could not be copied, is left
// as it is and save() does not write over it.
//
// save(), stop() and shutdown() act only while the camera core runs from
// this workflow's init: a second stop(), or a save() after stop() or after
// an init that failed, would otherwise write the empty lists of a stopped
// core over the stored lens files. Stopping also drops the module handles,
// which do not own their modules and would dangle once the core drops them.
//
// cameras_changed is emitted on the camera core's discovery thread and
// laser_changed on the thread that changed the laser property; slots that
// touch widgets re-post to the GUI thread themselves.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kvostd/app_framework/workflow_module_base.h"
#include "kvostd/camera/camera_device.h"
#include "kvostd/camera/camera_module.h"
#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_orderedslots.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::illumination {
class device;
}

namespace kelvora::kvostd::core {
class camera_core;
class illumination_core;
class scan_head_core;
}  // namespace kelvora::kvostd::core

namespace kelvora::kvostd::workflow {

class camera_view_workflow final : public app_framework::workflow_module_base<camera_view_workflow> {
public:
    using signal = tolvo::sigslot_unorderedslots::signal<void()>;
    using signal_ref = tolvo::sigslot_unorderedslots::signal_ref<void()>;

    // Only cameras_changed is ever emitted.
    struct signal_refs {
        signal_ref cameras_changed;
        signal_ref unused_second;
        signal_ref unused_third;
        signal_ref unused_fourth;
    };

    // Follows the scan head core's laser_on property and switches it.
    class laser_device_type {
    public:
        using laser_signal = tolvo::sigslot_orderedslots::signal<void(bool)>;

        explicit laser_device_type(camera_view_workflow& workflow);
        laser_device_type(const laser_device_type&) = delete;
        laser_device_type& operator=(const laser_device_type&) = delete;

        // The scan head core's laser_on property.
        bool laser_on() const;
        // The scan head lets the laser be switched.
        bool laser_controllable() const;
        // Sets the property with notification; the scan head core passes it
        // on to the controller.
        void set_laser_on(bool on);

        // Emitted with every value the laser_on property announces.
        laser_signal laser_changed;

    private:
        camera_view_workflow* workflow_;
        // Declared after the signal: destroyed first, so no slot runs into a
        // dead signal.
        tolvo::sigslot_connection connection_;
    };

    camera_view_workflow(core::camera_core& cameras, core::illumination_core& illumination,
                         core::scan_head_core& scan_head);
    // Neither saves nor stops the camera core.
    ~camera_view_workflow() override;

    // Once, whatever the folder; later calls do nothing. The flag is set
    // once the camera core has started, so an init that throws may be
    // called again.
    void init(const std::wstring& folder);
    bool initialized() const { return initialized_; }
    // The operator's messages of the last init about lens files it could
    // not read, one per file; empty when both were read or missing.
    const std::vector<std::string>& lens_file_messages() const { return lens_file_messages_; }
    // Writes the lens records and the selections to the two files, creating
    // missing folders; a file left as it was at init is not written (an
    // error line says so). Writer errors pass to the caller.
    void save();
    // save(), then stops the camera core and drops the module handles. Both
    // files are tried; a failure throws (one line for each file that could
    // not be written) and leaves the core running, so that stop() can be
    // repeated once the cause is gone.
    void stop();
    // The program's end: as stop(), but the cameras stop also when the save
    // fails; its failure is thrown afterwards.
    void shutdown();

    camera::camera_device first_module_camera() const;
    camera::camera_device second_module_camera() const;
    // The head module's side camera.
    camera::camera_device camera_device_category3() const;
    // The head module's top camera.
    camera::camera_device camera_device_category2() const;
    // A new device on every call.
    std::shared_ptr<illumination::device> illumination();
    std::shared_ptr<laser_device_type> laser_device();

    signal_refs signals_pi();

private:
    template <class Record>
    Record read_lens_file(const std::filesystem::path& file);
    void keep_unreadable_lens_file(const std::filesystem::path& file, const std::string& reason);
    void stop_core();
    template <class Record>
    void write_lens_file(const std::filesystem::path& file, const Record& record);

    core::camera_core& camera_core_;
    core::illumination_core& illumination_core_;
    core::scan_head_core& scan_head_core_;

    signal cameras_changed_;
    signal unused_second_;
    signal unused_third_;
    signal unused_fourth_;

    std::shared_ptr<camera::camera_module> overview_module_;
    std::shared_ptr<camera::camera_module> umv_module_;
    std::shared_ptr<camera::camera_module> head_module_;

    std::wstring folder_;
    bool initialized_ = false;
    // The camera core runs from this workflow's init.
    bool core_started_ = false;
    std::vector<std::string> lens_file_messages_;
    // Unreadable at init and not kept aside: never written over.
    std::vector<std::filesystem::path> lens_files_left_as_they_are_;
    tolvo::sigslot_connection cameras_changed_connection_;
};

}  // namespace kelvora::kvostd::workflow
