#pragma once

// A window laid out as the main window holds a wizard: the wizard's place
// on the left, 380 px wide, and the main area with the session's image area
// on the right, the image area bound to the session as the main window
// binds it.

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

#include "view/session_fixture.h"
#include "view/widget_spec_file_list_qt.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_still_image_qt.h"
#include "view/widget_video_stream_qt.h"

namespace ozu_test {

struct wizard_window {
    std::unique_ptr<QWidget> window;
    QWidget* wizard_place = nullptr;
    QWidget* main_area = nullptr;
    kelvora::my_ozu::view::widget_image_area_qt* area = nullptr;
};

inline wizard_window lay_out_wizard_window(session_fixture& fixture) {
    wizard_window w;
    w.window = std::make_unique<QWidget>();
    auto* layout = new QHBoxLayout(w.window.get());
    w.wizard_place = new QWidget(w.window.get());
    w.wizard_place->setFixedWidth(380);
    new QVBoxLayout(w.wizard_place);
    layout->addWidget(w.wizard_place);
    w.main_area = new QWidget(w.window.get());
    new QVBoxLayout(w.main_area);
    layout->addWidget(w.main_area, 1);
    w.area = new kelvora::my_ozu::view::widget_image_area_qt(w.main_area);
    w.main_area->layout()->addWidget(w.area);
    w.area->still_image()->init(fixture.session());
    w.area->video_stream()->init(fixture.session());
    w.area->file_list()->init(&fixture.session());
    return w;
}

// Shows a step's information widget alone in the main area, as the main
// window does when the step becomes current; nothing for a step without one.
inline void show_in_main_area(QWidget& main_area, QWidget* information) {
    auto* layout = main_area.layout();
    while (layout->count() > 0) {
        auto* item = layout->takeAt(0);
        if (item->widget() != nullptr && item->widget() != information) item->widget()->hide();
        delete item;
    }
    if (information != nullptr) {
        layout->addWidget(information);
        information->show();
    }
}

}  // namespace ozu_test
