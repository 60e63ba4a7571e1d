/*
 * Forwards to the platform object behind instance(), asking it again on each call.
 */
#include "kvostd/app_framework/app_file_path.h"

namespace kelvora::kvostd::app_framework {

std::filesystem::path app_file_path::user_data_directory() { return instance().local_app_data_directory(); }

}  // namespace kelvora::kvostd::app_framework
