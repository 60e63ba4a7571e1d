// The import's "no usable file" failure travels as a stored exception from
// the start job to the launcher, which tells it apart from every other
// failure by its type.

#include "kvostd/io/no_spec_kvd_files_error.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "kvostd/io/spec_map_parse_error.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "support/logged_records.h"

namespace {

using kelvora::kvostd::io::no_spec_kvd_files_error;
using kelvora::kvostd::io::spec_map_parse_error;
using kelvora::kvostd::util::log_level;

// What a launcher makes of a stored failure.
std::string kind_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const no_spec_kvd_files_error& e) {
        return std::string("no usable file: ") + e.what();
    } catch (const spec_map_parse_error& e) {
        return std::string("unreadable map: ") + e.what();
    } catch (const std::runtime_error& e) {
        return std::string("other: ") + e.what();
    }
}

TEST(NoSpecKvdFilesErrorTest, ThrownWithItsSiteStoredAndCopiedItIsStillKnownByItsType) {
    std::exception_ptr stored;
    const auto logged = ozu_test::records_logged_while("kvostd", log_level::error, [&] {
        try {
            KVO_THROW(no_spec_kvd_files_error("No compliant kvd files found"));
        } catch (...) {
            stored = std::current_exception();
        }
    });
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].message.rfind("Exception - ", 0), 0u) << logged[0].message;

    const std::exception_ptr copy = stored;
    EXPECT_EQ(kind_of(copy), "no usable file: No compliant kvd files found");
    EXPECT_EQ(kind_of(std::make_exception_ptr(spec_map_parse_error("bad map"))), "unreadable map: bad map");

    // Copies of the object itself keep the text.
    const no_spec_kvd_files_error original("none");
    no_spec_kvd_files_error assigned("other");
    assigned = original;
    EXPECT_STREQ(no_spec_kvd_files_error(original).what(), "none");
    EXPECT_STREQ(assigned.what(), "none");
}

}  // namespace
