/*
 * Runs start-up in a fixed order inside one try block and turns whatever escapes it into a message
 * and the result 1. The instrument, the application and the services are locals of that block, so
 * shutdown follows from their declaration order: C++ destroys them in reverse.
 */
#include "main/my_ozu_run.h"

#include <QCoreApplication>

#include <exception>
#include <iostream>
#include <string>
#include <utility>

#include "application/my_ozu_start_up.h"
#include "kvostd/app_framework/app_progress.h"
#include "kvostd/mt/current_thread_id.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "main/instrument.h"
#include "view/my_ozu_app_qt.h"

namespace kelvora::my_ozu::main {

using view::my_ozu_app_qt;

namespace util = kvostd::util;

namespace {

// Steps 6 and 7 on construction, 10 and 11 on destruction.
class run_services {
public:
    run_services() {
        util::install_ui_thread_helper(kvostd::mt::current_thread_id());
        kvostd::app_framework::app_progress::instance().start_ticker();
    }
    ~run_services() {
        kvostd::app_framework::app_progress::instance().stop();
        util::uninstall_ui_thread_helper();
    }
    run_services(const run_services&) = delete;
    run_services& operator=(const run_services&) = delete;
};

std::string run_failure_text() {
    try {
        // Rethrows the exception being handled so that its type can be sorted out here. Call this
        // only from inside a catch block; with no exception active, the bare throw ends the
        // program through std::terminate.
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return util::exception_report();
    }
}

}  // namespace

int run(int& argc, char** argv, std::function<void(my_ozu_app_qt&)> after_start) {
    try {
        application::migrate_user_configuration_files();
        application::register_configuration_files();
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
        QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
        application::setup_logging();
        const auto instrument = install_instrument();

        my_ozu_app_qt application(argc, argv);
        // Must stay below application: the ticker and the hand-off then go before the application
        // object does, also when start() or after_start throws.
        run_services services;
        application.start();
        if (after_start) after_start(application);
        return application.exec();
    } catch (...) {
        std::cerr << "OZU could not start: " << run_failure_text() << std::endl;
        return 1;
    }
}

}  // namespace kelvora::my_ozu::main
