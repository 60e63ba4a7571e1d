#pragma once

// Every widget class logs under its own name, and its public operations note
// at debug level that they were entered ("lineedit_qt::set_text_italic()").

#include <string>

#include "kvostd/util/log.h"

namespace kelvora::kvoqt::ui {

inline void log_operation(const char* class_name, const char* operation) {
    kvostd::util::log(kvostd::util::log_level::debug, class_name,
                      std::string(class_name) + "::" + operation + "()");
}

}  // namespace kelvora::kvoqt::ui
