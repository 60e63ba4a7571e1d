#pragma once

// The experiment settings panel of the side panel: the open experiment's
// name and folder, and the choice of the scan-head calibration file that
// the controller loads.
//
// Unbound until init; the labels are filled once, by init, and do not
// follow later changes of the session. The file button opens a new,
// non-blocking file dialog on every click; each dialog deletes itself when
// it closes. Accepting exactly one file shows it and has the session load
// it, store it as the last calibration file and reload the default
// parameter and chart files; a refusal by the controller goes to the
// application's default exception handler instead of escaping the dialog.
// GUI thread only.

#include <QFileDialog>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace kelvora::my_ozu::application {
class my_ozu_session;
}

namespace kelvora::my_ozu::view {

class setup_experiment_qt : public QWidget {
    Q_OBJECT

public:
    explicit setup_experiment_qt(QWidget* parent = nullptr);
    ~setup_experiment_qt() override;

    setup_experiment_qt(const setup_experiment_qt&) = delete;
    setup_experiment_qt& operator=(const setup_experiment_qt&) = delete;

    // Once; the session must outlive the panel.
    void init(application::my_ozu_session& session);
    void update_ui();

    // The dialog opened last, while it is open.
    QFileDialog* file_dialog() const { return file_dialog_; }

private:
    struct form;

    void choose_hed_file();
    void hed_file_accepted(QFileDialog* dialog);

    std::unique_ptr<form> form_;
    QPointer<QFileDialog> file_dialog_;
    application::my_ozu_session* session_ = nullptr;
};

}  // namespace kelvora::my_ozu::view
