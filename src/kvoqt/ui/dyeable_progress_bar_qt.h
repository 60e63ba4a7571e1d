#pragma once

// The progress bar of the launcher and the main window. Its chunk is
// coloured through a style sheet and fades from the bar's window colour to
// the accent orange when the bar is made. A negative progress shows a busy
// bar; otherwise the value counts tenths of a percent (0 to 1000).
//
// A stepped animation toward a target value (update_progress_bar) is kept
// for a timer to drive, but nothing starts that timer: the value moves only
// through set_progress and reset.

#include <QColor>
#include <QProgressBar>
#include <QTimer>

#include "kvoqt/ui/background_animatable_qt.h"

namespace kelvora::kvoqt::ui {

class dyeable_progress_bar_qt : public QProgressBar {
    Q_OBJECT

public:
    explicit dyeable_progress_bar_qt(QWidget* parent = nullptr);

    void set_progress(int value);
    void reset();

private Q_SLOTS:
    void update_progress_bar();

private:
    void dye_chunk();

    int target_value_ = 0;
    int last_value_ = 0;
    int step_ = 2;
    QColor color_;
    QTimer timer_;
    background_animatable_qt background_;
};

}  // namespace kelvora::kvoqt::ui
