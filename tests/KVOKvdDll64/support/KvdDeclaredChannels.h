#pragma once

// What a kvd file's header declares of its channels, worked out from the
// file's bytes apart from the library's section readers, and the check that
// a file the library opened holds exactly those channels and samples.
//
// The header is decoded and split into sections by the library's header
// store (encodings and INI syntax have tests of their own). From there on
// everything is worked out here, by the rule a reader must follow to place
// every sample where the header says: which sections are channels and in
// which order their samples follow the marker (version 2 group by group and
// slot by slot, version 1 channel by channel across the frames), each
// channel's shape and width read strictly (a present count must be a whole
// number in its range, a width 8, 16 or 32), and the samples decoded from
// the block. No default stands in for what places samples: when the block
// holds bytes, every count that places them (GroupCount, Gr<g>-Count,
// Points, Lines, SaveBits but in a version-1 channel) must be stated and
// every channel section named must exist, and the channels must take the
// block exactly, to its last byte. A count given without a value, a section
// or key given twice and a NUL byte in the header are damage too. A header
// whose declarations cannot be read so does not declare any content: the
// library must refuse such a file. A channel that fell back to a default
// would take its neighbours' samples, and shows here as a difference.
//
// Shared by the refusal tests, the seeded mutation test and the fuzz target.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KVOKvdDll.h"
#include "kvostdlib/string/HeaderDecoding.h"
#include "kvostdlib/string/Utf8Conversion.h"
#include "kvostdlib/util/IniFileContent.h"

namespace kvokvd_test {

struct DeclaredChannel {
    std::uint64_t group = 0;  // where the open file keeps it
    std::uint64_t slot = 0;
    std::string section;
    std::uint64_t points = 0;
    std::uint64_t lines = 0;
    std::uint64_t bytes_per_sample = 1;
    std::vector<std::uint64_t> valid_points;  // of each line
    std::uint64_t offset = 0;                 // of its first sample in the block
};

struct DeclaredContent {
    // Why the header declares no readable content; empty when it does.
    std::string unreadable;
    std::vector<std::uint64_t> slots_of_groups;  // by group id, from 0
    std::vector<DeclaredChannel> channels;       // in the order of the block
    std::string block;
};

namespace declared_detail {

using kelvora::kvostdlib::util::CIniFileContent;
using kelvora::kvostdlib::util::CKVOKeyToValueList;

// A present count: a whole decimal number, optionally signed, not negative
// and not above `max`; nothing otherwise. Longer numbers than 64 bits read
// as the largest 64-bit value.
inline std::optional<std::uint64_t> StrictCount(const std::string& text, std::uint64_t max) {
    std::string_view digits(text);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        value = value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10
                    ? std::numeric_limits<std::uint64_t>::max()
                    : value * 10 + digit;
    }
    if (negative && value != 0) return std::nullopt;
    if (value > max) return std::nullopt;
    return value;
}

// What a count needs besides its value.
struct CountRule {
    const CIniFileContent& content;
    // Whether the key must be stated: it places samples of a block that
    // holds some.
    bool required;
};

// The count of `key`, `fallback` when absent; sets `unreadable` when the
// value is no count within `max`, given empty, or absent although required.
inline std::uint64_t Count(const CountRule& rule, const CKVOKeyToValueList& keys, const std::string& section,
                           const std::string& key, std::uint64_t fallback, std::uint64_t max, std::string& unreadable) {
    const std::string text = keys.GetValue(key, "");
    if (text.empty()) {
        if (unreadable.empty() && rule.content.IsGivenWithoutValue(section, key))
            unreadable = "[" + section + "] " + key + " is given without a value";
        if (unreadable.empty() && rule.required) unreadable = "[" + section + "] " + key + " is missing";
        return fallback;
    }
    const std::optional<std::uint64_t> count = StrictCount(text, max);
    if (!count) {
        if (unreadable.empty()) unreadable = "[" + section + "] " + key + "=" + text + " is no count";
        return 0;
    }
    return *count;
}

// The version a key states, read as the library reads versions: the default
// when absent or not a 32-bit number.
inline std::int64_t Version(const CKVOKeyToValueList& keys, std::int64_t fallback) {
    const std::string text = keys.GetValue("Version", "");
    std::string_view digits(text);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || negative)) digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return fallback;
    std::int64_t value = 0;
    for (const char c : digits) value = value * 10 + (c - '0');
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return fallback;
    return value;
}

constexpr std::uint64_t kMaxDimension = std::numeric_limits<std::int32_t>::max();

// Shape, width and valid points of one channel section; a missing section
// declares an empty channel of 8-bit samples, and so does one without keys,
// where the block holds no bytes.
inline DeclaredChannel ReadChannel(const CIniFileContent& content, const std::string& section, bool blockHoldsBytes,
                                   std::string& unreadable) {
    DeclaredChannel channel;
    channel.section = section;
    const CIniFileContent::IniSection* found = content.FindSection(section);
    if (found == nullptr) {
        if (blockHoldsBytes && unreadable.empty()) unreadable = "[" + section + "] is named but missing";
        return channel;
    }
    const CKVOKeyToValueList& keys = found->values;
    const std::int64_t version = Version(keys, 1);
    if (version > 3 && unreadable.empty()) unreadable = "[" + section + "] Version is above 3";
    const CountRule placing{content, blockHoldsBytes};
    channel.points = Count(placing, keys, section, "Points", 0, kMaxDimension, unreadable);
    channel.lines = Count(placing, keys, section, "Lines", 0, kMaxDimension, unreadable);
    const std::string bits_text = keys.GetValue("SaveBits", "");
    if (bits_text.empty()) {
        if (unreadable.empty() && content.IsGivenWithoutValue(section, "SaveBits"))
            unreadable = "[" + section + "] SaveBits is given without a value";
        // The legacy layout's samples are 8 bits unless it says otherwise.
        if (unreadable.empty() && blockHoldsBytes && version != 1) unreadable = "[" + section + "] SaveBits is missing";
    } else {
        const std::optional<std::uint64_t> bits = StrictCount(bits_text, std::numeric_limits<std::uint64_t>::max());
        if (bits && (*bits == 8 || *bits == 16 || *bits == 32)) {
            channel.bytes_per_sample = *bits / 8;
        } else if (unreadable.empty()) {
            unreadable = "[" + section + "] SaveBits=" + bits_text + " is no sample width";
        }
    }
    if (!unreadable.empty()) return channel;
    // Lines are few where they have points: a count of lines without points
    // declares no samples and needs no valid points either.
    if (channel.points == 0) return channel;
    const CountRule optional{content, false};
    for (std::uint64_t l = 0; l < channel.lines; ++l) {
        std::uint64_t valid = channel.points;
        if (version == 3) {
            // More valid points than Points are read as Points.
            valid = std::min(Count(optional, keys, section, "LineDim" + std::to_string(l) + "Points", channel.points,
                                   std::numeric_limits<std::uint64_t>::max(), unreadable),
                             channel.points);
        }
        channel.valid_points.push_back(valid);
    }
    return channel;
}

}  // namespace declared_detail

// The content the header of the kvd file `bytes` declares.
inline DeclaredContent ReadDeclaredContent(const std::string& bytes) {
    using namespace declared_detail;
    DeclaredContent declared;
    std::string& unreadable = declared.unreadable;
    const std::size_t marker = bytes.find("#!");
    if (marker == std::string::npos || marker == 0) {
        unreadable = "no header before a \"#!\" marker";
        return declared;
    }
    declared.block = bytes.substr(marker + 2);
    if (bytes.find('\0') < marker) {
        unreadable = "a NUL byte in the header";
        return declared;
    }
    CIniFileContent content;
    try {
        std::u16string text;
        kelvora::kvostdlib::string::AppendAnalyzed(text, bytes.data(), static_cast<std::int32_t>(marker));
        const std::atomic<bool> no_cancel{false};
        content.Parse(kelvora::kvostdlib::string::ToUtf8(text), no_cancel);
    } catch (const std::exception& e) {
        unreadable = std::string("header not decoded: ") + e.what();
        return declared;
    }
    const CIniFileContent::IniSection* data_set = content.FindSection("DataSet");
    if (data_set == nullptr) {
        unreadable = "no [DataSet] section";
        return declared;
    }
    if (const auto& repeated = content.GetFirstRepetition()) {
        unreadable =
            "[" + repeated->section + "] " + (repeated->key.empty() ? "" : repeated->key + " ") + "given twice";
        return declared;
    }
    const bool block_holds_bytes = !declared.block.empty();
    const CountRule placing{content, block_holds_bytes};
    const CountRule optional{content, false};
    const CKVOKeyToValueList& keys = data_set->values;
    // (group, slot, section) of every channel, in the order of the block.
    std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::string>> order;
    const std::int64_t version = Version(keys, 1);
    const std::uint64_t unbounded = std::numeric_limits<std::uint64_t>::max();
    if (version == 2) {
        const std::uint64_t groups = Count(placing, keys, "DataSet", "GroupCount", 0, unbounded, unreadable);
        for (std::uint64_t g = 0; g < groups && unreadable.empty(); ++g) {
            declared.slots_of_groups.push_back(
                Count(placing, keys, "DataSet", "Gr" + std::to_string(g) + "-Count", 0, unbounded, unreadable));
        }
        for (std::uint64_t g = 0; g < declared.slots_of_groups.size() && unreadable.empty(); ++g) {
            for (std::uint64_t i = 0; i < declared.slots_of_groups[g]; ++i) {
                const std::string section = keys.GetValue("Gr" + std::to_string(g) + "-Ch" + std::to_string(i), "");
                if (!section.empty()) order.push_back({{g, i}, section});
            }
        }
    } else if (version == 1) {
        const std::uint64_t channels = Count(optional, keys, "DataSet", "ChannelCount", 0, unbounded, unreadable);
        const std::uint64_t frames = Count(optional, keys, "DataSet", "FrameCount", 0, unbounded, unreadable);
        if (unreadable.empty() && (channels == 0 || frames == 0)) unreadable = "a version-1 grid without channels";
        if (unreadable.empty()) declared.slots_of_groups.assign(frames, channels);
        for (std::uint64_t c = 0; c < channels && unreadable.empty(); ++c) {
            for (std::uint64_t f = 0; f < frames && unreadable.empty(); ++f) {
                const std::string key = "Ch" + std::to_string(c) + "-Fr" + std::to_string(f);
                const std::string section = keys.GetValue(key, "");
                if (section.empty()) unreadable = "[DataSet] " + key + " names no section";
                order.push_back({{f, c}, section});
            }
        }
    } else {
        unreadable = "[DataSet] Version " + std::to_string(version);
    }
    std::uint64_t offset = 0;
    for (const auto& [where, section] : order) {
        if (!unreadable.empty()) break;
        DeclaredChannel channel = ReadChannel(content, section, block_holds_bytes, unreadable);
        channel.group = where.first;
        channel.slot = where.second;
        channel.offset = offset;
        // Counts within 32 bits each: the product fits in 64.
        const std::uint64_t size = channel.points * channel.lines * channel.bytes_per_sample;
        if (size > declared.block.size() - offset) {
            if (unreadable.empty()) unreadable = "[" + section + "] needs more samples than the block holds";
            break;
        }
        offset += size;
        declared.channels.push_back(std::move(channel));
    }
    if (unreadable.empty() && offset != declared.block.size())
        unreadable = std::to_string(declared.block.size() - offset) + " bytes of the block are no channel's";
    if (!unreadable.empty()) {
        declared.channels.clear();
        declared.slots_of_groups.clear();
    }
    return declared;
}

// The raw value (internal sample x 4) that the file's sample at `at` gives.
inline std::int32_t DeclaredRawSample(const std::string& block, std::uint64_t at, std::uint64_t bytes_per_sample) {
    std::uint32_t value = 0;
    for (std::uint64_t b = 0; b < bytes_per_sample; ++b)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(block[at + b])) << (8 * b);
    // Narrow samples keep their top bits; 32-bit ones lose their lowest two.
    value = bytes_per_sample == 4 ? value & ~std::uint32_t{3} : value << (32 - 8 * bytes_per_sample);
    return static_cast<std::int32_t>(value);
}

// Empty when the open file `h` holds the groups, slots, channels and samples
// that `declared` gives; else the first difference. Clears the last error.
inline std::string CompareWithDeclared(std::uint64_t h, const DeclaredContent& declared) {
    KVOGetLastError();
    if (!declared.unreadable.empty()) return "opened, although its header is unreadable: " + declared.unreadable;
    const auto failed = [] { return KVOHasLastError() ? std::string(" <failed: ") + KVOGetLastError() + ">" : ""; };
    const std::uint64_t groups = GetGroupCount(h);
    if (groups != declared.slots_of_groups.size()) {
        return std::to_string(groups) + " groups, declared " + std::to_string(declared.slots_of_groups.size()) +
               failed();
    }
    std::uint64_t buffers = 0;
    for (std::uint64_t g = 0; g < groups; ++g) {
        const std::uint64_t slots = GetChannelCount(h, g);
        if (slots != declared.slots_of_groups[g]) {
            return "group " + std::to_string(g) + " has " + std::to_string(slots) + " slots, declared " +
                   std::to_string(declared.slots_of_groups[g]) + failed();
        }
        for (std::uint64_t i = 0; i < slots; ++i) buffers += HasChannelBuffer(h, g, i) ? 1 : 0;
    }
    if (buffers != declared.channels.size()) {
        return std::to_string(buffers) + " channels, declared " + std::to_string(declared.channels.size()) + failed();
    }
    std::vector<std::int32_t> raw;
    for (const DeclaredChannel& c : declared.channels) {
        const std::string at = "channel [" + c.section + "] of group " + std::to_string(c.group) + " slot " +
                               std::to_string(c.slot) + ": ";
        const std::uint64_t points = GetChannelData_Points(h, c.group, c.slot);
        const std::uint64_t lines = GetChannelData_Lines(h, c.group, c.slot);
        if (points != c.points || lines != c.lines) {
            return at + std::to_string(points) + " x " + std::to_string(lines) + ", declared " +
                   std::to_string(c.points) + " x " + std::to_string(c.lines) + failed();
        }
        for (std::uint64_t l = 0; l < c.valid_points.size(); ++l) {
            const std::uint64_t valid = GetChannelData_PointsPerLine(h, c.group, c.slot, l);
            if (valid != c.valid_points[l]) {
                return at + "line " + std::to_string(l) + " has " + std::to_string(valid) + " valid points, declared " +
                       std::to_string(c.valid_points[l]) + failed();
            }
            if (valid == 0) continue;
            raw.assign(static_cast<std::size_t>(valid), 0);
            GetChannelData_LineRaw(h, c.group, c.slot, l, 0, raw.data());
            if (KVOHasLastError()) return at + "line " + std::to_string(l) + failed();
            const std::uint64_t line_start = c.offset + l * c.points * c.bytes_per_sample;
            for (std::uint64_t p = 0; p < valid; ++p) {
                const std::int32_t expected =
                    DeclaredRawSample(declared.block, line_start + p * c.bytes_per_sample, c.bytes_per_sample);
                if (raw[p] != expected) {
                    return at + "line " + std::to_string(l) + " point " + std::to_string(p) + " reads " +
                           std::to_string(raw[p]) + ", the file holds " + std::to_string(expected);
                }
            }
        }
    }
    return std::string();
}

}  // namespace kvokvd_test
