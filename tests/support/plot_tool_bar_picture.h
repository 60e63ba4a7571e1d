#pragma once

// The plot tool bar as a picture shows it: faded in over its plot, its three
// buttons each with an icon whose black drawing stands out from the bar's
// orange. Qt answers a resource path that no compiled resource holds with an
// icon that has no picture, and the button then shows nothing but orange.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QWidget>

#include "kvoqt/ui/plot_tool_button_qt.h"
#include "kvoqt/ui/plot_view_qt.h"
#include "kvoqt/ui/plot_view_tool_bar.h"
#include "support/qt_harness.h"

namespace ozu_test {

// The pointer enters the view, which fades its tool bar in; true once it
// shows fully. Run it under fast_animations.
inline bool fade_in_tool_bar(kelvora::kvoqt::ui::plot_view_qt& view) {
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(&view, &enter);
    return process_events_until([&view] {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view.tool_bar()->graphicsEffect());
        return effect != nullptr && effect->opacity() >= 1.0;
    });
}

// `picture` is a grab of `root`, which holds the tool bar.
inline ::testing::AssertionResult tool_bar_icons_drawn(const QImage& picture, const QWidget& root,
                                                       const kelvora::kvoqt::ui::plot_view_tool_bar& bar) {
    const QColor orange(238, 105, 36);
    const struct {
        const char* name;
        const QAbstractButton* button;
    } buttons[] = {
        {"parameters", bar.parameters_button()}, {"rescale", bar.rescale_button()}, {"export", bar.export_button()}};
    for (const auto& b : buttons) {
        // An icon made from a missing file is not null, but has no picture.
        if (b.button->icon().isNull() || b.button->icon().pixmap(b.button->iconSize()).isNull())
            return ::testing::AssertionFailure() << b.name << ": no icon";
        const QRect area = QRect(b.button->mapTo(&root, QPoint(0, 0)), b.button->size()) & picture.rect();
        int drawn = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (!colors_near(picture.pixelColor(x, y), orange, 100.0)) ++drawn;
        // A 20 x 20 icon of strokes a few pixels wide covers far more.
        if (drawn < 30)
            return ::testing::AssertionFailure() << b.name << ": " << drawn << " drawn pixels in a flat orange box";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace ozu_test
