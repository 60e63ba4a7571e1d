/*
 * Reads INI text into sections, finds them by lower-cased name and writes them out again.
 * sections_ owns each section on the heap and gives the order, while the index and the active
 * pointer only refer to these objects, so both stay valid as the vector grows. Parse and
 * SelectCreateSection add sections through FindOrAddSection, which keeps vector and index in step.
 * GetActiveSection works only after a successful select or a Parse that met a section.
 */
#include "kvostdlib/util/IniFileContent.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include <boost/throw_exception.hpp>

#include "kvostdlib/string/TextTools.h"

namespace kelvora::kvostdlib::util {

namespace {

// White space of the classic locale, whatever locale the host has set.
constexpr std::string_view kTrailingBlanks = " \t\n\v\f\r";

}  // namespace

void CIniFileContent::Parse(const std::string& text, const std::atomic<bool>& cancel) {
    // The active pointer and the index are dropped before the sections they point to are freed.
    active_section_name_.clear();
    m_pActiveSection = nullptr;
    sections_by_name_.clear();
    sections_.clear();
    first_repetition_.reset();

    const std::string_view all(text);
    // Room for every line that may name a section, so that the index is
    // never rebuilt while a long header is read.
    std::size_t section_lines = all.empty() || all.front() != '[' ? 0 : 1;
    // An upper bound: an unclosed "[abc" and a repeated section count as well. A bracket at the
    // very start has no line feed before it and is counted above.
    for (std::size_t at = all.find("\n["); at != std::string_view::npos; at = all.find("\n[", at + 2)) ++section_lines;
    sections_by_name_.reserve(section_lines);
    sections_.reserve(section_lines);
    IniSection* current = nullptr;
    const auto note_repetition = [this](const IniSection& section, std::string_view key) {
        if (!first_repetition_) first_repetition_ = Repetition{section.name, std::string(key)};
    };
    std::size_t cursor = 0;
    // The flag is read once per line, and a cancelled run returns just like a complete one, so the
    // caller has to consult its own flag to tell them apart.
    while (!cancel.load()) {
        const std::size_t line_feed = all.find('\n', cursor);
        // "[A]\nk=1" thus gives section A without a key, because the second line has no line feed.
        if (line_feed == std::string_view::npos) break;
        std::string_view line = all.substr(cursor, line_feed - cursor);
        cursor = line_feed + 1;

        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t last = line.find_last_not_of(kTrailingBlanks);
        line = last == std::string_view::npos ? std::string_view() : line.substr(0, last + 1);
        if (line.empty()) continue;

        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            const std::string_view name = line.substr(1, line.size() - 2);
            // "[]" does not end the current section; keys after it still go to the section before.
            if (name.empty()) continue;
            const auto [section, created] = FindOrAddSection(std::string(name));
            current = section;
            active_section_name_ = name;
            m_pActiveSection = &current->values;
            if (!created) note_repetition(*current, std::string_view());
            continue;
        }
        const std::size_t equals = line.find('=');
        // Skips lines without "=", lines with an empty key such as "=5", and keys that come before
        // the first section.
        if (equals == std::string_view::npos || equals == 0 || current == nullptr) continue;
        std::string key(line.substr(0, equals));
        std::string folded = string::ToLower(key);
        // Two checks are needed: an earlier "k=" leaves no value in the list and is known only
        // from keys_without_value, while an earlier "k=1" is found in the list.
        if (current->keys_without_value.count(folded) != 0 || !current->values.GetValue(key, "").empty())
            note_repetition(*current, key);
        // The first "=" splits the line, so "a=b=c" gives key "a" and value "b=c".
        const std::string_view value = line.substr(equals + 1);
        if (value.empty()) current->keys_without_value.insert(std::move(folded));
        current->values.SetValue(key, std::string(value));
    }
}

// Section A with k set to 1 becomes "[A]\r\nk=1\r\n\r\n". A section without keys still gets its
// heading, while keys noted in keys_without_value are not written.
std::string CIniFileContent::Render() const {
    std::string text;
    for (const auto& section : sections_) {
        text += '[';
        text += section->name;
        text += "]\r\n";
        for (const auto& entry : section->values.GetEntriesInOrder()) {
            text += entry.key;
            text += '=';
            text += entry.value;
            text += "\r\n";
        }
        text += "\r\n";
    }
    return text;
}

bool CIniFileContent::SelectSection(const std::string& name) {
    IniSection* section = FindSection(name);
    if (section == nullptr) {
        // Dropping the old selection makes a following GetActiveSection throw instead of handing
        // out the section chosen earlier.
        m_pActiveSection = nullptr;
        active_section_name_.clear();
        return false;
    }
    active_section_name_ = name;
    m_pActiveSection = &section->values;
    return true;
}

void CIniFileContent::SelectCreateSection(const std::string& name) {
    // Checked before anything changes. An empty name would be rendered as "[]", which Parse skips.
    if (name.empty()) BOOST_THROW_EXCEPTION(std::runtime_error("Empty section name not allowed"));
    IniSection* const section = FindOrAddSection(name).first;
    active_section_name_ = name;
    m_pActiveSection = &section->values;
}

std::pair<CIniFileContent::IniSection*, bool> CIniFileContent::FindOrAddSection(const std::string& name) {
    // One look-up finds the section or the place of a new one.
    const auto [slot, created] = sections_by_name_.try_emplace(string::ToLower(name), nullptr);
    if (created) {
        try {
            sections_.push_back(std::make_unique<IniSection>(IniSection{name, {}, {}}));
        } catch (...) {
            // If the section cannot be stored, its index entry must go too; otherwise the next
            // look-up would take the name as existing and return a null pointer.
            sections_by_name_.erase(slot);
            throw;
        }
        slot->second = sections_.back().get();
    }
    return {slot->second, created};
}

CKVOKeyToValueList& CIniFileContent::GetActiveSection() {
    if (m_pActiveSection == nullptr) BOOST_THROW_EXCEPTION(std::runtime_error("m_pActiveSection == nullptr"));
    return *m_pActiveSection;
}

bool CIniFileContent::IsGivenWithoutValue(const std::string& section, const std::string& key) const {
    const IniSection* found = FindSection(section);
    return found != nullptr && found->keys_without_value.count(string::ToLower(key)) != 0;
}

const CIniFileContent::IniSection* CIniFileContent::FindSection(const std::string& name) const {
    const auto found = sections_by_name_.find(string::ToLower(name));
    return found == sections_by_name_.end() ? nullptr : found->second;
}

CIniFileContent::IniSection* CIniFileContent::FindSection(const std::string& name) {
    // as_const picks the const overload, without which this would call itself forever. Casting
    // const away is allowed because this object is not const here.
    return const_cast<IniSection*>(std::as_const(*this).FindSection(name));
}

}  // namespace kelvora::kvostdlib::util
