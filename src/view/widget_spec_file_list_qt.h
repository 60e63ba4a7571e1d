#pragma once

// The list of the measurement's grids and point lists that the image area
// shows in place of the experiment picture when a loaded or imported
// experiment has none. One row per entry of the automated spectroscopy
// workflow's grid list; a click on a row selects that grid in the workflow,
// so that the plots and results of the measurement page follow it.
//
// The rows are rebuilt on the GUI thread whenever the workflow's grid list
// changes (its signal arrives on the workflow's thread), whenever the page
// is shown, and when the main window asks after loading a measurement. The
// page keeps its subscriptions and lets go of them first when destroyed;
// a rebuild already on its way to the GUI thread finds the page gone and
// does nothing.

#include <QPointer>
#include <QWidget>

#include <memory>

#include "tolvo/sigslot_connection.h"

namespace kelvora::kvoqt::ui {
class widget_spec_list_qt;
}

namespace kelvora::my_ozu::application {
class my_ozu_session;
}

namespace kelvora::my_ozu::view {

class widget_spec_file_list_qt : public QWidget {
    Q_OBJECT

public:
    explicit widget_spec_file_list_qt(QWidget* parent = nullptr);
    ~widget_spec_file_list_qt() override;

    widget_spec_file_list_qt(const widget_spec_file_list_qt&) = delete;
    widget_spec_file_list_qt& operator=(const widget_spec_file_list_qt&) = delete;

    // Once, on the GUI thread, with a session whose workflow manager exists.
    void init(application::my_ozu_session* session);

    // Any thread; the rows are rebuilt later on the GUI thread from the
    // workflow's list as it is then. Nothing before init.
    void refresh();

    kvoqt::ui::widget_spec_list_qt* spec_list() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct form;

    void rebuild_rows();
    void select(unsigned long long index);

    std::unique_ptr<form> form_;
    application::my_ozu_session* session_ = nullptr;
    // Made on the GUI thread and only copied elsewhere.
    QPointer<widget_spec_file_list_qt> self_;
    // Last, so that they are dropped before anything a slot uses.
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace kelvora::my_ozu::view
