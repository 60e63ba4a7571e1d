/*
 * Keeps the entries in a map under their lower-cased key, so lookups ignore case, and stamps each
 * stored entry with a counter value that records the write order. Both setters end in the text
 * overload, the one place where an entry is stored and the counter advances. Typed reads go
 * through the text getter and turn conversion errors into the default.
 */
#include "kvostdlib/util/KVOKeyToValueList.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <type_traits>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/throw_exception.hpp>

#include "kvostdlib/string/NumberText.h"
#include "kvostdlib/string/TextTools.h"
#include "kvostdlib/util/Log.h"

namespace kelvora::kvostdlib::util {

std::string CKVOKeyToValueList::GetValue(const std::string& key, const std::string& default_value) const {
    const auto it = entries_.find(string::ToLower(key));
    return it == entries_.end() ? default_value : it->second.value;
}

void CKVOKeyToValueList::SetValue(const std::string& key, const std::string& value) {
    if (value.empty()) {
        RemoveValue(key);
        return;
    }
    // Checked before the increment below, so the counter cannot wrap to 0 and sort new entries
    // ahead of old ones.
    if (next_order_ == std::numeric_limits<std::uint64_t>::max()) {
        BOOST_THROW_EXCEPTION(std::runtime_error("Internal order value overflow"));
    }
    // Build the entry before touching the map so that a failing allocation
    // leaves the list as it was.
    KeyValueEntry entry{next_order_, key, value};
    std::string folded = string::ToLower(key);
    // Replaces the whole entry, order included: setting "A", "b", "a" leaves "b" with order 1 and
    // "a" with order 2.
    entries_.insert_or_assign(std::move(folded), std::move(entry));
    ++next_order_;
}

void CKVOKeyToValueList::SetValue(const std::string& key, std::uint64_t value) {
    // digits10 is 19, but the largest value has 20 digits; the 21 bytes always suffice, so the
    // conversion result needs no check.
    char digits[std::numeric_limits<std::uint64_t>::digits10 + 2];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    SetValue(key, std::string(digits, result.ptr));
}

void CKVOKeyToValueList::RemoveValue(const std::string& key) {
    entries_.erase(string::ToLower(key));
}

template <typename T>
    requires std::same_as<T, std::int32_t> || std::same_as<T, std::uint64_t> || std::same_as<T, double>
T CKVOKeyToValueList::GetValueT(const std::string& key, T default_value) const {
    try {
        const std::string text = GetValue(key, std::string());
        if constexpr (std::is_same_v<T, double>) {
            return string::ParseDouble(text, default_value);
        } else {
            // An absent key also arrives as empty text and must not be logged as damaged.
            if (text.empty()) return default_value;
            return string::ParseNumber<T>(text);
        }
    } catch (...) {
        // A damaged value must not fail the read of a whole header: fall back
        // to the default, and leave the cause in the log.
        try {
            // Building the diagnostic text can itself throw, for instance when memory runs out.
            KVO_LOG_RECORD("KVOKeyToValueList", log::error, boost::current_exception_diagnostic_information());
        } catch (...) {
        }
        return default_value;
    }
}

// The template body is visible only here, so each permitted type needs its instantiation.
template std::int32_t CKVOKeyToValueList::GetValueT<std::int32_t>(const std::string&, std::int32_t) const;
template std::uint64_t CKVOKeyToValueList::GetValueT<std::uint64_t>(const std::string&, std::uint64_t) const;
template double CKVOKeyToValueList::GetValueT<double>(const std::string&, double) const;

std::vector<KeyValueEntry> CKVOKeyToValueList::GetEntriesInOrder() const {
    std::vector<KeyValueEntry> entries;
    entries.reserve(entries_.size());
    for (const auto& [folded, entry] : entries_) entries.push_back(entry);
    // The map iterates by folded key, so write order has to be restored.
    std::sort(entries.begin(), entries.end(),
              [](const KeyValueEntry& a, const KeyValueEntry& b) { return a.order < b.order; });
    return entries;
}

}  // namespace kelvora::kvostdlib::util
