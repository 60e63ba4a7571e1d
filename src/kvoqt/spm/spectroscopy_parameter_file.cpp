/*
 * Moves a measurement definition between the spectroscopy workflow and a file the operator picks.
 * One function shows the modal dialog and turns each outcome without exactly one name into an
 * empty path; the other calls whichever chooser the page holds, stops on an empty path, and
 * otherwise lets the workflow read or write.
 */
#include "kvoqt/spm/spectroscopy_parameter_file.h"

#include <QFileDialog>
#include <QStringList>

#include <exception>

#include "kvostd/util/log.h"
#include "kvostd/util/path_with_default_extension.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/automated_spec_workflow.h"

namespace kelvora::kvoqt::spm {

std::filesystem::path ask_for_parameter_file(QWidget* parent, parameter_file_use use) {
    const bool importing = use == parameter_file_use::import_parameters;
    QFileDialog dialog(parent);
    dialog.setWindowTitle(importing ? QStringLiteral("Import Parameters") : QStringLiteral("Export Parameters"));
    dialog.setDirectory(QStringLiteral("./"));
    dialog.setNameFilter(QStringLiteral("Parameter Files (*.param);;All types (*.*)"));
    dialog.setFileMode(importing ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setAcceptMode(importing ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    // Qt hands back a list even in the single-file modes, so the count is checked before front()
    // is used.
    if (chosen.size() != 1 || chosen.front().isEmpty()) return {};
    return kvostd::util::utf8_to_path(chosen.front().toStdString());
}

void transfer_parameter_file(QWidget* parent, const parameter_file_chooser& choose, parameter_file_use use,
                             kvostd::workflow::automated_spec_workflow& workflow, const std::string& logger) {
    // The chooser runs outside the try block, so an exception from it reaches the caller and is
    // not logged here.
    std::filesystem::path path = choose(parent, use);
    if (path.empty()) return;
    try {
        if (use == parameter_file_use::import_parameters) {
            workflow.read_properties(path);
        } else {
            // Completed for writing only: "scan" is written as "scan.param", while an import takes
            // the path exactly as chosen.
            workflow.write_properties(kvostd::util::path_with_default_extension(path, "param"));
        }
    } catch (const std::exception& failure) {
        kvostd::util::log(kvostd::util::log_level::error, logger, failure.what());
    }
}

}  // namespace kelvora::kvoqt::spm
