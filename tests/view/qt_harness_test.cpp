// The test application catches what escapes an event handler, as the
// program's application object does, and keeps the report for the test.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/logged_records.h"
#include "support/qt_harness.h"

namespace {

using kelvora::kvostd::util::log_level;

class TestApplicationTest : public ozu_test::widget_test {};

TEST_F(TestApplicationTest, AnExceptionFromASlotDuringAClickIsLoggedRecordedAndTheTestGoesOn) {
    QPushButton button(QStringLiteral("Throw"));
    int clicks = 0;
    // Only the first click throws, so the second can show that the connection survived.
    QObject::connect(&button, &QPushButton::clicked, [&clicks] {
        if (++clicks == 1) throw std::runtime_error("the slot gave up");
    });
    ASSERT_TRUE(ozu_test::show_and_activate(button));

    // The click runs inside the recorder, so the error record written while the exception is
    // caught ends up in logged.
    const auto logged = ozu_test::records_logged_while("test_application", log_level::error,
                                                       [&] { QTest::mouseClick(&button, Qt::LeftButton); });
    // Taking the reports also empties the store, which the last expectation relies on: it would
    // otherwise find this one again.
    const std::vector<std::string> reports = ozu_test::take_escaped_exceptions();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("the slot gave up"), std::string::npos) << reports[0];
    ASSERT_EQ(logged.size(), 1u);
    // Log and report must carry the same text, the log with a fixed heading line before it.
    EXPECT_EQ(logged[0].message, "Default exception handler:\n" + reports[0]);

    QTest::mouseClick(&button, Qt::LeftButton);
    // The count rises before the throw, so the failed click is included.
    EXPECT_EQ(clicks, 2);
    EXPECT_TRUE(ozu_test::take_escaped_exceptions().empty());
}

}  // namespace
