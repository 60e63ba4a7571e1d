// The program's start-up and shutdown with a hook instead of an operator:
// prints the settings as the started application object holds them, one per
// line; with OZU_TEST_SETTINGS=write it then sets all five (and tries an
// empty lens configuration name, which must not replace the one set). It
// ends the event loop as soon as the loop runs.

#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "kvostd/util/utf8.h"
#include "main/my_ozu_run.h"
#include "view/my_ozu_app_qt.h"

int main(int argc, char** argv) {
    using kelvora::kvostd::util::wide_to_utf8;
    return kelvora::my_ozu::main::run(argc, argv, [](kelvora::my_ozu::view::my_ozu_app_qt& application) {
        std::cout << "last_session=" << wide_to_utf8(application.last_session()) << "\n"
                  << "last_hed_file=" << wide_to_utf8(application.last_hed_file()) << "\n"
                  << "last_lens_config=" << application.last_lens_config() << "\n"
                  << "last_user_mode_type=" << application.last_user_mode_type() << "\n"
                  << "last_hardware_setup=" << application.last_hardware_setup() << std::endl;
        const char* mode = std::getenv("OZU_TEST_SETTINGS");
        if (mode && std::strcmp(mode, "write") == 0) {
            application.set_last_session(L"/data/Versuch \u00e4");
            application.set_last_hed_file(L"/cal/head 1.hed");
            application.set_last_lens_config("lens A");
            application.set_last_lens_config("");
            application.set_last_user_mode_type(1);
            application.set_last_hardware_setup(2);
        }
        QTimer::singleShot(0, [&application] { application.quit(); });
    });
}
