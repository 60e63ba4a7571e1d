#pragma once

// The small tick in the bottom right corner of a scientific line edit that
// confirms a value was taken: a flash fades it in over 200 ms and out over
// the next 200 ms. A flash while it fades in is ignored; one while it fades
// out turns it back from the opacity it has reached.
//
// The widget paints only what the style sheet gives a plain widget, so the
// application's style sheet decides what the tick looks like.

#include <QWidget>

#include <memory>

#include "kvoqt/ui/fade_trigger_base.h"
#include "tolvo/sigslot_connection.h"

class QVBoxLayout;

namespace kelvora::kvoqt::ui {

class animated_fade_qt;

class sci_line_edit_saved_qt : public QWidget, public fade_trigger_base {
    Q_OBJECT

public:
    static constexpr int side = 24;
    static constexpr int fade_ms = 200;

    explicit sci_line_edit_saved_qt(QWidget* parent = nullptr);
    ~sci_line_edit_saved_qt() override;

    void flash() { request_show(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* vertical_layout_;
    std::unique_ptr<animated_fade_qt> fade_;
    tolvo::sigslot_connection fade_in_finished_;
};

}  // namespace kelvora::kvoqt::ui
