/*
 * Posts each picture to the GUI thread with its matrix header captured by value, so the drawing
 * does not depend on the caller's matrix object still existing.
 */
#include "kvoqt/spm/widget_experiment_preview_qt.h"

#include <QPointer>

#include "kvostd/util/run_in_ui_thread.h"

namespace kelvora::kvoqt::spm {

widget_experiment_preview_qt::widget_experiment_preview_qt(QWidget* parent) : ui::graphics_view_base_qt(parent, 1.0) {}

void widget_experiment_preview_qt::set_picture(const cv::Mat& picture) {
    const QPointer<widget_experiment_preview_qt> view(this);
    kvostd::util::run_in_ui_thread([view, picture] {
        if (view) view->set_image(picture);
    });
}

}  // namespace kelvora::kvoqt::spm
