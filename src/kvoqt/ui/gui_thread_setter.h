#pragma once

// Setters of widgets that workflow threads may call (through property
// bindings): off the GUI thread the whole setter, with copies of its
// arguments, goes to the GUI thread, so the widget's state is only ever
// touched there. A setter that reaches the GUI thread after its widget was
// destroyed is dropped.

#include <QObject>
#include <QPointer>
#include <QThread>

#include <utility>

#include "kvostd/util/run_in_ui_thread.h"

namespace kelvora::kvoqt::ui {

// True when the call came from another thread than the widget's and
// `setter` was handed over; false when the caller should act at once.
template <class Widget, class Setter>
bool handed_to_gui_thread(Widget* widget, Setter setter) {
    if (QThread::currentThread() == widget->thread()) return false;
    QPointer<Widget> guard(widget);
    kvostd::util::run_in_ui_thread([guard, setter = std::move(setter)]() mutable {
        if (guard) setter();
    });
    return true;
}

}  // namespace kelvora::kvoqt::ui
