#pragma once

// The first page of the spectroscopy wizard, "Measurement Definition": the
// operator makes one of the experiment's measurements the current one or
// adds a new measurement by name, and a message line shows the session's
// answer. Adding is off while the application analyses offline.
//
// The session owns the measurements and the current one; the page only
// shows and asks, and refuses nothing itself. Next, Back and Cancel go to
// the set-up workflow; the page leaves its buttons and locks as they are.
//
// Names are UTF-8 throughout: the list shows them as such, and the typed
// name goes to the session as such.
//
// GUI thread only. The top-level workflow reports its state on any thread,
// and the session's reports are handed over the same way: each goes to the
// GUI thread before a widget is touched, and finds nothing to do once the
// page is gone. The destructor ends the subscriptions first.

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

#include "kvoqt/ui/workflow_wizard_step_qt.h"

class QListView;

namespace kelvora::my_ozu::application {
class my_ozu_session;
}

namespace kelvora::my_ozu::view {

class wizard_step_measurement_definition_qt : public QWidget, public kvoqt::ui::workflow_wizard_step_qt {
    Q_OBJECT

public:
    explicit wizard_step_measurement_definition_qt(QWidget* parent = nullptr);
    ~wizard_step_measurement_definition_qt() override;

    wizard_step_measurement_definition_qt(const wizard_step_measurement_definition_qt&) = delete;
    wizard_step_measurement_definition_qt& operator=(const wizard_step_measurement_definition_qt&) = delete;

    // Once, by the wizard's init on the GUI thread, after the session's
    // workflows exist; the session must outlive the page.
    void init(application::my_ozu_session& session);

protected:
    // Keeps the popup list at least as wide as the box when the box grows.
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool do_on_next() override;
    bool do_on_back() override;
    bool do_on_cancel() override;
    QWidget* do_widget() override { return this; }
    QWidget* do_information_widget() override { return information_; }
    const std::string& do_title() const override;

private:
    friend struct wizard_step_measurement_definition_test_access;
    struct form;

    void populate();
    void refresh();
    // The session's measurements into the emptied list, the current one
    // selected.
    void fill_list(bool repaint);
    void enable_adding(bool enabled);
    void on_set_to_current();
    void on_add_new();

    std::unique_ptr<form> form_;
    QPointer<QWidget> information_;
    // Owned by the combo box once it is its view.
    QListView* popup_ = nullptr;
    application::my_ozu_session* session_ = nullptr;
};

}  // namespace kelvora::my_ozu::view
