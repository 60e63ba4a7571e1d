#pragma once

// The INI text of a kvd header, held as an ordered list of named sections.
//
// `Parse` reads INI text, `Render` writes it back with CR LF line ends and an
// empty line after every section; sections keep the order in which they were
// first seen or created, keys the order of their last write. Section names
// and keys compare ignoring ASCII case and are never trimmed beyond trailing
// white space of a line, so blanks around "=" belong to key and value. There
// is no comment, quoting or escaping syntax: a header written by the library
// must read back exactly as written.
//
// All reading and writing of keys goes through one active section, selected
// by name. The reference that `GetActiveSection` returns stays valid until the
// next `Parse` or the destruction of the content; sections are held so that
// appending sections never moves an existing list.
//
// Not locked; one content belongs to one header store. `Parse` may be stopped
// from another thread through its cancel flag.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kvostdlib/util/KVOKeyToValueList.h"

namespace kelvora::kvostdlib::util {

class CIniFileContent {
public:
    struct IniSection {
        std::string name;  // as first created
        CKVOKeyToValueList values;
        // Keys (folded) that the parsed text gave without a value ("k="):
        // absent like any other, but a reader that must not take a default
        // for them can tell them apart.
        std::unordered_set<std::string> keys_without_value;
    };

    // A section or key that the parsed text gives a second time; the first
    // such one. `key` is empty for a section.
    struct Repetition {
        std::string section;  // as first created
        std::string key;      // as given the second time
    };

    // Replaces the whole content by what `text` defines. Stops before the next
    // line once `cancel` is set, keeping what was read so far; text after the
    // last line feed is ignored. Malformed lines define nothing. A section
    // given again continues the first; a key given again replaces the earlier
    // value, and an empty one removes it. Both are noted (GetFirstRepetition).
    void Parse(const std::string& text, const std::atomic<bool>& cancel);

    // The first section or key that the last Parse met a second time.
    const std::optional<Repetition>& GetFirstRepetition() const { return first_repetition_; }

    // Whether the last Parse gave `key` of section `section` without a value.
    bool IsGivenWithoutValue(const std::string& section, const std::string& key) const;

    // The content as INI text; "" for a content without sections.
    std::string Render() const;

    // Makes the named section active when it exists; otherwise no section is
    // active afterwards. Returns whether it exists.
    bool SelectSection(const std::string& name);

    // Makes the named section active, appending it when missing. Throws
    // std::runtime_error "Empty section name not allowed" (content unchanged)
    // for an empty name.
    void SelectCreateSection(const std::string& name);

    // The active section's keys. Throws std::runtime_error
    // "m_pActiveSection == nullptr" when no section is active.
    CKVOKeyToValueList& GetActiveSection();

    // The section whose name equals `name` ignoring ASCII case, or nullptr.
    const IniSection* FindSection(const std::string& name) const;
    IniSection* FindSection(const std::string& name);

private:
    // The section of that name, appended when missing; whether it was.
    std::pair<IniSection*, bool> FindOrAddSection(const std::string& name);

    std::string active_section_name_;  // as passed to the last successful select
    CKVOKeyToValueList* m_pActiveSection = nullptr;
    std::vector<std::unique_ptr<IniSection>> sections_;
    // The sections by folded name: a header of many sections is read, and
    // each section selected, in time linear in its size.
    std::unordered_map<std::string, IniSection*> sections_by_name_;
    std::optional<Repetition> first_repetition_;
};

}  // namespace kelvora::kvostdlib::util
