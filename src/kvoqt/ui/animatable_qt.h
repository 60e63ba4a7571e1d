#pragma once

// A panel that slides in from the right edge of its parent, 55 pixels below
// the parent's top, by growing its width from 0 to the slide width; sliding
// out shrinks it back to the edge and then hides it.

#include <QPoint>
#include <QWidget>

namespace kelvora::kvoqt::ui {

class animatable_qt : public QWidget {
public:
    explicit animatable_qt(QWidget* parent = nullptr);

    void set_slide_width(int width) { slide_width_ = width; }
    void set_slide_height(int height) { slide_height_ = height; }

    // Shows the widget at once; the slide runs 175 ms.
    void slide_in();
    // Back to where the last slide-in started (the top left corner before
    // the first one), then hidden.
    void slide_out();
    // Between a slide-in and the next slide-out.
    bool slid_in() const { return slid_in_; }

private:
    bool slid_in_ = false;
    int slide_width_ = 0;
    int slide_height_ = 0;
    QPoint start_;
    QPoint end_;
};

}  // namespace kelvora::kvoqt::ui
