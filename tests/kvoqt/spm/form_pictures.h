#pragma once

// Pictures of the forms for a look by eye (build/test-pictures), each
// checked for more than a plain background.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QWidget>

#include <set>
#include <string>

#include "support/qt_harness.h"

namespace ozu_test {

// Saves the form's picture and checks that it shows something: a few
// colours beyond the background, as text and frames draw them.
inline void save_form_picture(QWidget& form, const std::string& name) {
    ASSERT_TRUE(show_and_activate(form));
    const QImage picture = save_picture(form, name);
    ASSERT_FALSE(picture.isNull()) << name;
    std::set<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2) colours.insert(picture.pixel(x, y));
    EXPECT_GE(colours.size(), 4u) << name << " is blank";
}

}  // namespace ozu_test
