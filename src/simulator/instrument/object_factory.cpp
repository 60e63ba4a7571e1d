/*
 * Chooses the class behind an automation object by comparing the requested name with fixed strings
 * in turn; the first match returns, and a name matching none falls through to plain settings.
 */
#include "simulator/instrument/object_factory.h"

#include "simulator/instrument/approach_object.h"
#include "simulator/instrument/batch_manager_object.h"
#include "simulator/instrument/cantilever_list_object.h"
#include "simulator/instrument/deflection_calibration_object.h"
#include "simulator/instrument/scan_head_object.h"
#include "simulator/instrument/scan_object.h"
#include "simulator/instrument/spec_object.h"
#include "simulator/instrument/stage_object.h"
#include "simulator/instrument/system_objects.h"
#include "simulator/instrument/thermal_tuning_object.h"

namespace kelvora::simulator::instrument {

// Each call that matches a class here builds a new object, so two calls with the same name give
// two separate ones; they share state only through the server passed to both.
sim_object* make_object(const std::shared_ptr<controller_server>& server, const QString& name) {
    // The server creates this one itself, unlike the objects constructed below.
    if (name == QLatin1String("Application")) return server->create_application();
    if (name == QLatin1String("Approach")) return new approach_object(server);
    if (name == QLatin1String("Stage")) return new stage_object(server);
    if (name == QLatin1String("Scan")) return new scan_object(server);
    if (name == QLatin1String("System")) return new system_object(server);
    if (name == QLatin1String("ZController")) return new zcontroller_object(server);
    if (name == QLatin1String("Video")) return new video_object(server);
    if (name == QLatin1String("CantileverList")) return new cantilever_list_object(server);
    if (name == QLatin1String("BatchManager")) return new batch_manager_object(server);
    if (name == QLatin1String("DeflectionCalibration")) return new deflection_calibration_object(server);
    if (name == QLatin1String("ThermalTuning")) return new thermal_tuning_object(server);
    if (name == QLatin1String("Spec")) return new spec_object(server);
    if (name == QLatin1String("ScanHead")) return new scan_head_object(server);
    // The comparisons above respect case, so "scan" would end here too. Of the fourteen object
    // names only "OperatingMode" has no branch and takes this path.
    return new settings_object(server, name);
}

}  // namespace kelvora::simulator::instrument
