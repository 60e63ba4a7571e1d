#pragma once

// The accessor call pattern without a connection: every call answers the
// empty value of its type and nothing reaches the controller.

#include <QString>
#include <QVariant>

#include <vector>

#include <gtest/gtest.h>

namespace ozu_test {

// `rows` hold a controller member name, the answer a connected controller
// gives and `run(accessor)`; "GetLine" answers an empty text and "GetLine2"
// an empty list. `calls` is the simulated controller's call log, which must
// stay empty.
template <class Rows, class Accessor, class CallLog>
void expect_empty_answers_without_access(const Rows& rows, Accessor& accessor, CallLog& calls) {
    calls.clear();
    for (const auto& m : rows) {
        SCOPED_TRACE(m.member.toStdString());
        const QVariant result = m.run(accessor);
        if (m.member == "GetLine") {
            EXPECT_EQ(result.toString(), QString());
        } else if (m.member == "GetLine2") {
            EXPECT_TRUE(result.template value<std::vector<int>>().empty());
        } else if (m.answer.isValid()) {
            EXPECT_EQ(result, QVariant(m.answer.userType(), nullptr));
        }
    }
    EXPECT_TRUE(calls.entries().empty());
}

// `rows` hold a property name, the values written to it (none for a
// read-only one), `write(accessor, value)` and `read(accessor)`: each write
// is dropped and each read gives false, 0 or 0.0 of the property's type.
template <class Rows, class Accessor, class CallLog>
void expect_default_reads_without_access(const Rows& rows, Accessor& accessor, CallLog& calls) {
    calls.clear();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.property.toStdString());
        if (!row.written.isEmpty()) row.write(accessor, row.written.front());
        const QVariant read = row.read(accessor);
        EXPECT_EQ(read, QVariant(read.userType(), nullptr));
    }
    EXPECT_TRUE(calls.entries().empty());
}

}  // namespace ozu_test
