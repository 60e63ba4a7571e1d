#pragma once

// The About dialog: the product's logos, what the program does, how to reach
// the maker, and the version that runs, so that a screenshot of it names the
// build. The main window owns it, shows and hides it, and learns through
// connect_closed when the operator closes it. GUI thread only.

#include <QWidget>

#include <functional>
#include <memory>

#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::my_ozu::view {

class widget_about_dlg_qt : public QWidget {
    Q_OBJECT

public:
    explicit widget_about_dlg_qt(QWidget* parent = nullptr);
    ~widget_about_dlg_qt() override;

    widget_about_dlg_qt(const widget_about_dlg_qt&) = delete;
    widget_about_dlg_qt& operator=(const widget_about_dlg_qt&) = delete;

    // Called on every close, for as long as the dialog lives.
    void connect_closed(std::function<void()> callback);

protected:
    // Lets the close happen as usual after the callbacks ran.
    void closeEvent(QCloseEvent* event) override;

private:
    struct form;

    std::unique_ptr<form> form_;
    tolvo::sigslot_unorderedslots::signal<void()> closed_;
    tolvo::sigslot_scoped_connections closed_connections_;
};

}  // namespace kelvora::my_ozu::view
