#pragma once

// The keys of one INI section of a kvd header.
//
// Keys are matched ignoring ASCII case but keep the spelling of their last
// write, and the list remembers the order in which keys were last set: the
// header is rendered in that order, so writers control the key order of the
// file simply by the order of their SetValue calls. An empty value is never
// stored (setting one removes the key), because an INI line "k=" cannot be
// told apart from an absent key when the file is read back.
//
// The typed getters never throw: a text that is not the requested number is
// logged on the channel "KVOKeyToValueList" and the default is returned, so
// a damaged header value degrades to a default instead of failing an open.
//
// Not locked; one list belongs to one header store.

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kelvora::kvostdlib::util {

struct KeyValueEntry {
    std::uint64_t order = 0;  // unique within a list, grows with every SetValue
    std::string key;          // as passed to the last SetValue of this key
    std::string value;        // never empty
};

class CKVOKeyToValueList {
public:
    // The value of the key, or `default_value` when the key is absent.
    std::string GetValue(const std::string& key, const std::string& default_value) const;

    // Sets or replaces the key; the entry moves behind every key set before and
    // takes the spelling of `key`. An empty value removes the key instead.
    // Throws std::runtime_error "Internal order value overflow" (list
    // unchanged) when the order numbers are used up.
    void SetValue(const std::string& key, const std::string& value);
    // The same with the number written in unsigned decimal.
    void SetValue(const std::string& key, std::uint64_t value);

    void RemoveValue(const std::string& key);

    // The key's value as a number; the default when the key is absent, empty
    // or not exactly a number of that type (the last case is logged).
    template <typename T>
        requires std::same_as<T, std::int32_t> || std::same_as<T, std::uint64_t> || std::same_as<T, double>
    T GetValueT(const std::string& key, T default_value) const;

    // Copies of all entries, in ascending order number (the render order).
    std::vector<KeyValueEntry> GetEntriesInOrder() const;

private:
    friend struct CKVOKeyToValueListTestAccess;  // defined by the tests only

    std::map<std::string, KeyValueEntry> entries_;  // by ToLower of the key
    std::uint64_t next_order_ = 0;
};

}  // namespace kelvora::kvostdlib::util
