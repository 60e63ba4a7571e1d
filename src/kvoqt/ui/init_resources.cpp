#include "kvoqt/ui/init_resources.h"

#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE names a function of the global namespace.
static void register_kvoqt_widgets_resources() {
    Q_INIT_RESOURCE(kvoqt_widgets);
}

namespace kelvora::kvoqt {

void init_resources() {
    static std::once_flag registered;
    std::call_once(registered, register_kvoqt_widgets_resources);
}

}  // namespace kelvora::kvoqt
