#include "view/wizard_step_spectroscopy_setup_expert_qt.h"

#include "kvoqt/ui/log_operation.h"
#include "kvostd/util/log.h"
#include "view/spectroscopy_setup_step_page.h"

namespace kelvora::my_ozu::view {
namespace {
constexpr const char* setup_expert_logger = "wizard_step_spectroscopy_setup_expert_qt";
}

wizard_step_spectroscopy_setup_expert_qt::wizard_step_spectroscopy_setup_expert_qt()
    : form_(make_spectroscopy_setup_page("wizard_step_spectroscopy_setup_expert_qt")) {}

wizard_step_spectroscopy_setup_expert_qt::~wizard_step_spectroscopy_setup_expert_qt() {
    // Workflow connections end before the page goes.
    connections_.clear();
    form_.reset();
}

void wizard_step_spectroscopy_setup_expert_qt::init(application::my_ozu_session& session,
                                                    widget_measurement_qt* measurement) {
    kvoqt::ui::log_operation(setup_expert_logger, "init");
    session_ = &session;
    measurement_ = measurement;
}

QWidget* wizard_step_spectroscopy_setup_expert_qt::do_information_widget() {
    kvostd::util::log(kvostd::util::log_level::debug, setup_expert_logger, "do_information_widget() START");
    QWidget* page = spectroscopy_setup_information_widget(measurement_);
    kvostd::util::log(kvostd::util::log_level::debug, setup_expert_logger, "do_information_widget() END");
    return page;
}

const std::string& wizard_step_spectroscopy_setup_expert_qt::do_title() const {
    static const std::string title = "Setup";
    return title;
}

}  // namespace kelvora::my_ozu::view
