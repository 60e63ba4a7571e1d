/*
 * Answers with an injected separator if there is one, otherwise with the decimal point of the
 * environment's locale. An override is tested first and never enters the cached lookup, so
 * removing it brings the system's separator back.
 */
#include "kvovexalib/dataset/SystemDecimalSeparator.h"

#include <atomic>
#include <locale>

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

constexpr int kNoOverride = -1;
std::atomic<int> g_override{kNoOverride};

bool IsTrimmed(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char LookUpSeparator() {
    try {
        const std::locale system("");
        const char separator = std::use_facet<std::numpunct<char>>(system).decimal_point();
        return IsTrimmed(separator) || separator == '\0' ? '.' : separator;
    } catch (...) {
        // An environment naming a locale that is not installed.
        return '.';
    }
}

}  // namespace

char SystemDecimalSeparator() {
    const int injected = g_override.load();
    if (injected != kNoOverride) return static_cast<char>(injected);
    static const char separator = LookUpSeparator();
    return separator;
}

void OverrideSystemDecimalSeparatorForTesting(std::optional<char> separator) {
    // Going through unsigned char keeps '\xFF' apart from kNoOverride: it is stored as 255, not
    // -1, where char is signed.
    g_override.store(separator ? static_cast<unsigned char>(*separator) : kNoOverride);
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
