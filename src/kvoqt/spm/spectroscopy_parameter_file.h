#pragma once

// The "*.param" files of the spectroscopy set-up pages: the operator names
// one, and the automated spectroscopy workflow reads its measurement
// definition from it or writes the definition into it.
//
// The name comes from a chooser, by default the modal file dialog; pages
// hold their chooser so that it can be replaced (a test answers without a
// dialog). An empty path means the operator chose nothing, and nothing
// happens. A name to write without an extension gets ".param". What the
// workflow throws (std::exception) is logged at error level with its text
// under the given logger and goes no further: the page stays usable. GUI
// thread.

#include <QString>

#include <filesystem>
#include <functional>
#include <string>

class QWidget;

namespace kelvora::kvostd::workflow {
class automated_spec_workflow;
}

namespace kelvora::kvoqt::spm {

enum class parameter_file_use { import_parameters, export_parameters };

using parameter_file_chooser = std::function<std::filesystem::path(QWidget* parent, parameter_file_use use)>;

// "Import Parameters" (an existing file, open) or "Export Parameters" (any
// name, save) in "./", filtered to parameter files; the one file chosen, or
// an empty path when cancelled or not exactly one was chosen.
std::filesystem::path ask_for_parameter_file(QWidget* parent, parameter_file_use use);

void transfer_parameter_file(QWidget* parent, const parameter_file_chooser& choose, parameter_file_use use,
                             kvostd::workflow::automated_spec_workflow& workflow, const std::string& logger);

}  // namespace kelvora::kvoqt::spm
