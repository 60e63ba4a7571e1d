#pragma once

// What the COM core owns: the controller connection and the thirteen
// accessor objects built on it.
//
// Members are declared in creation order, the connection first: a member
// whose construction throws leaves the ones built before it to be destroyed
// in reverse order, and on destruction every accessor goes before the
// connection it uses. The destructor first stops the connection, which ends
// the status poller, so that no poll event an accessor registered (an
// approach whose motor never stops) can run while the accessors go.

#include <memory>
#include <string>

#include "kvoqt/com/application.h"
#include "kvoqt/com/approach.h"
#include "kvoqt/com/batch_manager.h"
#include "kvoqt/com/cantilever_list.h"
#include "kvoqt/com/com_client_qt.h"
#include "kvoqt/com/deflection_calibration.h"
#include "kvoqt/com/imaging.h"
#include "kvoqt/com/scanhead.h"
#include "kvoqt/com/spectroscopy.h"
#include "kvoqt/com/stage.h"
#include "kvoqt/com/system.h"
#include "kvoqt/com/thermal_tune.h"
#include "kvoqt/com/video.h"
#include "kvoqt/com/zcontroller.h"
#include "kvostd/core/com_core.h"
#include "kvostd/util/non_copyable.h"

namespace kelvora::kvostd::core {

class com_core_impl : util::non_copyable {
public:
    // `kill_processes` is not empty.
    explicit com_core_impl(com_core::kill_function kill_processes);
    ~com_core_impl();

    kvoqt::com::application& application() { return *application_; }
    kvoqt::com::approach& approach() { return *approach_; }
    kvoqt::com::cantilever_list& cantilever_list() { return *cantilever_list_; }
    kvoqt::com::system& controller() { return *system_; }
    kvoqt::com::deflection_calibration& deflection_calibration() { return *deflection_calibration_; }
    kvoqt::com::video& illumination() { return *video_; }
    kvoqt::com::imaging& imaging() { return *imaging_; }
    kvoqt::com::scanhead& scanhead() { return *scanhead_; }
    kvoqt::com::spectroscopy& spectroscopy() { return *spectroscopy_; }
    kvoqt::com::stage& stage() { return *stage_; }
    kvoqt::com::thermal_tune& thermal_tune() { return *thermal_tune_; }
    kvoqt::com::zcontroller& zcontroller() { return *zcontroller_; }

    void connect();
    void reconnect();
    bool is_connected() const;
    void shutdown_video();
    void start_video();

private:
    std::unique_ptr<kvoqt::com::com_client_qt> client_;
    std::unique_ptr<kvoqt::com::application> application_;
    std::unique_ptr<kvoqt::com::batch_manager> batch_manager_;
    std::unique_ptr<kvoqt::com::cantilever_list> cantilever_list_;
    std::unique_ptr<kvoqt::com::imaging> imaging_;
    std::unique_ptr<kvoqt::com::spectroscopy> spectroscopy_;
    std::unique_ptr<kvoqt::com::stage> stage_;
    std::unique_ptr<kvoqt::com::video> video_;
    std::unique_ptr<kvoqt::com::approach> approach_;
    std::unique_ptr<kvoqt::com::system> system_;
    std::unique_ptr<kvoqt::com::scanhead> scanhead_;
    std::unique_ptr<kvoqt::com::thermal_tune> thermal_tune_;
    std::unique_ptr<kvoqt::com::deflection_calibration> deflection_calibration_;
    std::unique_ptr<kvoqt::com::zcontroller> zcontroller_;
    com_core::kill_function kill_processes_;
};

}  // namespace kelvora::kvostd::core
