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
    active_section_name_.clear();
    m_pActiveSection = nullptr;
    sections_.clear();

    const std::string_view all(text);
    std::size_t cursor = 0;
    while (!cancel.load()) {
        const std::size_t line_feed = all.find('\n', cursor);
        if (line_feed == std::string_view::npos) break;
        std::string_view line = all.substr(cursor, line_feed - cursor);
        cursor = line_feed + 1;

        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t last = line.find_last_not_of(kTrailingBlanks);
        line = last == std::string_view::npos ? std::string_view() : line.substr(0, last + 1);
        if (line.empty()) continue;

        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            const std::string_view name = line.substr(1, line.size() - 2);
            if (!name.empty()) SelectCreateSection(std::string(name));
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0 || m_pActiveSection == nullptr) continue;
        m_pActiveSection->SetValue(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
    }
}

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
        m_pActiveSection = nullptr;
        active_section_name_.clear();
        return false;
    }
    active_section_name_ = name;
    m_pActiveSection = &section->values;
    return true;
}

void CIniFileContent::SelectCreateSection(const std::string& name) {
    if (name.empty()) BOOST_THROW_EXCEPTION(std::runtime_error("Empty section name not allowed"));
    IniSection* section = FindSection(name);
    if (section == nullptr) {
        sections_.push_back(std::make_unique<IniSection>(IniSection{name, {}}));
        section = sections_.back().get();
    }
    active_section_name_ = name;
    m_pActiveSection = &section->values;
}

CKVOKeyToValueList& CIniFileContent::GetActiveSection() {
    if (m_pActiveSection == nullptr) BOOST_THROW_EXCEPTION(std::runtime_error("m_pActiveSection == nullptr"));
    return *m_pActiveSection;
}

const CIniFileContent::IniSection* CIniFileContent::FindSection(const std::string& name) const {
    for (const auto& section : sections_) {
        if (string::EqualsIgnoringCase(section->name, name)) return section.get();
    }
    return nullptr;
}

CIniFileContent::IniSection* CIniFileContent::FindSection(const std::string& name) {
    return const_cast<IniSection*>(std::as_const(*this).FindSection(name));
}

}  // namespace kelvora::kvostdlib::util
