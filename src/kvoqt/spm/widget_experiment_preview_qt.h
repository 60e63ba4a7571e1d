#pragma once

// The square view of the experiment picture on the image capture page: the
// picture the operator will place the measurement positions on, scaled into
// a view as high as it is wide.
//
// set_picture may be called from any thread: it keeps the picture's matrix
// header (the pixels are shared, never copied: an experiment picture does
// not change) and hands the drawing to the GUI thread. An empty picture
// clears the view.

#include <opencv2/core/mat.hpp>

#include "kvoqt/ui/graphics_view_base_qt.h"

namespace kelvora::kvoqt::spm {

class widget_experiment_preview_qt : public ui::graphics_view_base_qt {
    Q_OBJECT

public:
    explicit widget_experiment_preview_qt(QWidget* parent = nullptr);

    void set_picture(const cv::Mat& picture);
};

}  // namespace kelvora::kvoqt::spm
