#pragma once

// Runs a stretch of a test with a decimal-comma locale as the process locale
// (both the C library's and the C++ global one), the way Qt sets it up from a
// German or French desktop. Number formatting and parsing must not change.
//
// scripts/test generates de_DE.UTF-8 when the machine lacks it; where no such
// locale can be had the guard reports `active() == false` and the caller skips.

#include <clocale>
#include <locale>
#include <string>

namespace ozu_test {

class decimal_comma_locale {
public:
    decimal_comma_locale() {
        old_c_ = std::setlocale(LC_ALL, nullptr);
        old_cpp_ = std::locale();
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"}) {
            if (std::setlocale(LC_ALL, name)) {
                try {
                    std::locale::global(std::locale(name));
                } catch (...) {
                    std::setlocale(LC_ALL, old_c_.c_str());
                    continue;
                }
                active_ = true;
                break;
            }
        }
    }
    decimal_comma_locale(const decimal_comma_locale&) = delete;
    decimal_comma_locale& operator=(const decimal_comma_locale&) = delete;
    ~decimal_comma_locale() {
        std::locale::global(old_cpp_);
        std::setlocale(LC_ALL, old_c_.c_str());
    }

    bool active() const { return active_; }

private:
    bool active_ = false;
    std::string old_c_;
    std::locale old_cpp_;
};

}  // namespace ozu_test

// Skips the current test when no decimal-comma locale is installed.
#define OZU_WITH_DECIMAL_COMMA_LOCALE(guard)                                   \
    ::ozu_test::decimal_comma_locale guard;                                     \
    if (!guard.active()) GTEST_SKIP() << "no decimal-comma locale installed"
