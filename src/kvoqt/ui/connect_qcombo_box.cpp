/*
 * Checks and applies item indexes for the binding template in the header: binding throws on a bad
 * index, later updates log it.
 */
#include "kvoqt/ui/connect_qcombo_box.h"

#include <stdexcept>

#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"

namespace kelvora::kvoqt::ui::detail {
namespace {
constexpr const char* combo_box_binder_logger = "connect_qcombo_box";
constexpr const char* invalid_combo_box_index_text = "connect_qcombo_box: Invalid index for combo box";
}  // namespace

// With three items 0 to 2 pass, while 3 and -1 fail; with none only 0 passes.
bool combo_box_index_fits(const QComboBox& combo_box, std::int64_t index) {
    return index == 0 || (index > 0 && index < combo_box.count());
}

void throw_invalid_combo_box_index() {
    KVO_THROW(std::runtime_error(invalid_combo_box_index_text));
}

void show_combo_box_index(QComboBox& combo_box, std::int64_t index) {
    if (!combo_box_index_fits(combo_box, index)) {
        kvostd::util::log(kvostd::util::log_level::error, combo_box_binder_logger, invalid_combo_box_index_text);
        return;
    }
    combo_box.setCurrentIndex(static_cast<int>(index));
}

}  // namespace kelvora::kvoqt::ui::detail
