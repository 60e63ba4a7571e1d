/*
 * Checks the shared colours and pens against fixed values, and that the icon theme can be found
 * and drawn. The colour and pen tests read constants, while the icon test uses the widget fixture
 * because it renders a pixmap.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QIcon>
#include <QPen>

#include <string>
#include <vector>

#include "kvoqt/ui/laser_view_pens.h"
#include "kvoqt/ui/marker_colors.h"
#include "kvoqt/ui/palette.h"
#include "support/qt_harness.h"

namespace {

namespace ui = kelvora::kvoqt::ui;

struct named_color {
    std::string name;
    QColor actual;
    QColor expected;
};

TEST(PaletteTest, ColoursHaveTheirValues) {
    const std::vector<named_color> cases = {
        {"grey ramp, darkest (from text)", ui::color_grey_01, QColor(18, 18, 18)},
        {"grey ramp, lightest (from text)", ui::color_grey_13, QColor(224, 224, 224)},
        {"accent", ui::color_orange, QColor(237, 114, 37, 255)},
        {"half-transparent shading", ui::color_background_128, QColor(49, 54, 59, 128)},
        {"green marker, partly transparent", ui::marker_color_green, QColor(81, 196, 28, 191)},
        {"blue marker, partly transparent", ui::marker_color_blue, QColor(31, 128, 255, 191)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // rgba() packs the channels into 8 bits each, so a colour parsed from text equals one
        // built from numbers.
        EXPECT_EQ(c.actual.rgba(), c.expected.rgba());
        EXPECT_EQ(c.actual.alpha(), c.expected.alpha());
    }
}

TEST(PaletteTest, LaserFramePenIsBuiltFromTheAccentAfterIt) {
    // Fails if the pen was built before the accent colour had its value, which is a matter of the
    // order in which global objects are initialised.
    EXPECT_EQ(ui::laser_frame_pen.color(), ui::color_orange);
    EXPECT_EQ(ui::laser_frame_pen.widthF(), 1.0);
    EXPECT_EQ(ui::laser_frame_pen.style(), Qt::SolidLine);
    EXPECT_EQ(ui::laser_frame_pen.capStyle(), Qt::SquareCap);
    EXPECT_EQ(ui::laser_frame_pen.joinStyle(), Qt::BevelJoin);
    // An alpha of 0 makes this pen draw nothing visible.
    EXPECT_EQ(ui::working_point_pen_none.color().alpha(), 0);
}

class IconThemeTest : public ozu_test::widget_test {};

// The resources travel with the static library into every program that
// links it, and SVG icons of the theme render.
TEST_F(IconThemeTest, TheLibraryThemeIsFoundAndItsSvgIconsRender) {
    // Checked first, so that missing resources are told apart from an icon that fails to load or
    // render.
    ASSERT_TRUE(QFile::exists(QStringLiteral(":/icons/kvo/index.theme")));
    const QIcon icon = QIcon::fromTheme(QStringLiteral("kvo-placeholder"));
    ASSERT_FALSE(icon.isNull());
    const QImage image = icon.pixmap(24, 24).toImage();
    ASSERT_FALSE(image.isNull());
    // The middle of the 24 by 24 picture must show the accent, which proves that the SVG was
    // really drawn and not left blank.
    EXPECT_TRUE(ozu_test::colors_near(image.pixelColor(12, 12), ui::color_orange))
        << image.pixelColor(12, 12).name().toStdString();
}

}  // namespace
