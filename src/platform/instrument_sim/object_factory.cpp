/*
 * Turns a controller object's name into a simulated object bound to the given server. Names with a
 * class of their own are tried in turn, and any other name ends in a generic settings object, so
 * an unknown name is not reported as an error. The scan head's sub-object handlers come through
 * here.
 */
#include "platform/instrument_sim/object_factory.h"

#include "platform/instrument_sim/approach_object.h"
#include "platform/instrument_sim/batch_manager_object.h"
#include "platform/instrument_sim/cantilever_list_object.h"
#include "platform/instrument_sim/deflection_calibration_object.h"
#include "platform/instrument_sim/scan_head_object.h"
#include "platform/instrument_sim/scan_object.h"
#include "platform/instrument_sim/spec_object.h"
#include "platform/instrument_sim/stage_object.h"
#include "platform/instrument_sim/system_objects.h"
#include "platform/instrument_sim/thermal_tuning_object.h"

namespace kelvora::platform::instrument_sim {

sim_object* make_object(const std::shared_ptr<controller_server>& server, const QString& name) {
    // The server makes this one itself, the same call that the registered class factory uses.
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
    // Matching is exact and case-sensitive: "Scan" gives a scan_object, "scan" a settings_object
    // that carries the name "scan". A new class needs its branch above this line, or its name
    // silently lands here.
    return new settings_object(server, name);
}

}  // namespace kelvora::platform::instrument_sim
