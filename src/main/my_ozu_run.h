#pragma once

// The program's whole life, from the first line of main to its result:
//
//   1. the per-user configuration files come over from the previous product
//   2. the configuration files are registered with the configuration core
//   3. Qt's high-DPI scaling and pixmaps are switched on
//   4. logging starts, into the per-user log folder
//      then the instrument is installed (instrument.h: the simulated one,
//      or none with OZU_INSTRUMENT=absent)
//   5. the application object is built (settings loaded, Qt started)
//   6. the GUI-thread hand-off is installed
//   7. the progress tracker's ticker starts
//   8. the application starts: session and launcher
//      then after_start runs, when given
//   9. the event loop runs; its result is run's result
//  10. the progress tracker stops
//  11. the GUI-thread hand-off is removed
//  12. the application object goes (launcher, Qt, settings stored, session)
//
// Steps 10 and 11 run however the steps after 7 are left. A start-up that
// fails (no per-user folder, a log folder that cannot be created, a
// configuration record that cannot be loaded, a failing start) prints
// "OZU could not start: " and the error on standard error and gives 1.
//
// The settings reach "application.xml" when the configuration core writes
// its documents, after main has returned.

#include <functional>

namespace kelvora::my_ozu::view {
class my_ozu_app_qt;
}  // namespace kelvora::my_ozu::view

namespace kelvora::my_ozu::main {

int run(int& argc, char** argv, std::function<void(view::my_ozu_app_qt&)> after_start = {});

}  // namespace kelvora::my_ozu::main
