/*
 * Supplies the simple set-up step with its form page, its title and the measurement page as
 * information widget. The form is made in the constructor, before a session is known; init then
 * stores the session and the measurement page.
 */
#include "view/wizard_step_spectroscopy_setup_simple_qt.h"

#include "kvoqt/ui/log_operation.h"
#include "kvostd/util/log.h"
#include "view/spectroscopy_setup_step_page.h"

namespace kelvora::my_ozu::view {
namespace {
constexpr const char* setup_simple_logger = "wizard_step_spectroscopy_setup_simple_qt";
}

wizard_step_spectroscopy_setup_simple_qt::wizard_step_spectroscopy_setup_simple_qt()
    : form_(make_spectroscopy_setup_page("wizard_step_spectroscopy_setup_simple_qt")) {}

wizard_step_spectroscopy_setup_simple_qt::~wizard_step_spectroscopy_setup_simple_qt() {
    // Workflow connections end before the page goes.
    connections_.clear();
    form_.reset();
}

void wizard_step_spectroscopy_setup_simple_qt::init(application::my_ozu_session& session,
                                                    widget_measurement_qt* measurement) {
    kvoqt::ui::log_operation(setup_simple_logger, "init");
    session_ = &session;
    measurement_ = measurement;
}

// Asks through measurement_, which init sets, and keeps no copy of the result, so each call looks
// the widget up again.
QWidget* wizard_step_spectroscopy_setup_simple_qt::do_information_widget() {
    QWidget* page = spectroscopy_setup_information_widget(measurement_);
    return page;
}

const std::string& wizard_step_spectroscopy_setup_simple_qt::do_title() const {
    static const std::string title = "Setup";
    return title;
}

}  // namespace kelvora::my_ozu::view
