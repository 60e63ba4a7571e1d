/*
 * Maps progress values onto a Qt progress bar and leaves the chunk's colour to the background
 * animation, which rewrites this bar's style sheet.
 */
#include "kvoqt/ui/dyeable_progress_bar_qt.h"

#include <algorithm>

#include "kvoqt/ui/log_operation.h"
#include "kvoqt/ui/palette.h"

namespace kelvora::kvoqt::ui {
namespace {
constexpr const char* dyeable_progress_bar_logger = "dyeable_progress_bar_qt";
constexpr int full_scale = 1000;
}  // namespace

dyeable_progress_bar_qt::dyeable_progress_bar_qt(QWidget* parent)
    : QProgressBar(parent), color_(color_background) {
    // Base style and selector come before dye_chunk, whose animation writes its first style sheet
    // at once.
    background_.set_base_style("*{  border-width: 0; border-radius: 0; margin:0; padding:0;}");
    background_.set_selector("QProgressBar::chunk");
    dye_chunk();
}

// A call during a running fade has no effect, because animate_to refuses it.
void dyeable_progress_bar_qt::dye_chunk() { background_.animate_to(this, color_orange); }

void dyeable_progress_bar_qt::set_progress(int value) {
    log_operation(dyeable_progress_bar_logger, "set_progress");
    if (value < 0) {
        setRange(0, 0);
        setValue(0);
        return;
    }
    setRange(0, full_scale);
    // QProgressBar ignores a value outside its range, so 1200 leaves the bar where it was.
    setValue(value);
}

// Hides the non-virtual QProgressBar::reset(). The range is kept, so a busy bar stays busy until
// set_progress gets 0 or more.
void dyeable_progress_bar_qt::reset() {
    log_operation(dyeable_progress_bar_logger, "reset");
    timer_.stop();
    target_value_ = 0;
    last_value_ = 0;
    setValue(0);
}

void dyeable_progress_bar_qt::update_progress_bar() {
    const int current = value();
    const int target = std::clamp(target_value_, minimum(), maximum());
    const int next = std::clamp(current + step_, minimum(), maximum());
    if (current == last_value_) {
        if (target == current) {
            timer_.stop();
            return;
        }
        last_value_ = target;
    }
    setValue(next);
    // A bar that starts again from an end gets its colour back.
    if (next != current && (current <= minimum() || current >= maximum())) dye_chunk();
}

}  // namespace kelvora::kvoqt::ui
