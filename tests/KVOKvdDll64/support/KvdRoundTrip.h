#pragma once

// The library's promise about its own files, checked from the outside:
// whatever OpenKvdFile accepts, SaveKvdFile writes to a file that opens again
// with the same content.
//
// WalkKvdContent reads, through the exported functions only, everything a
// host can see of an open file (groups, channel slots, shapes, axes, raw
// samples, info groups and items, the meta-info tree) as lines of text, so
// that two walks compare line by line. Axis minima and ranges are saved with
// six significant digits, so they are compared at that precision; raw samples
// are compared exactly (the block keeps a channel's width, 8-bit channels
// come back as 16-bit ones with the same values).
//
// Shared by the seeded mutation test and the fuzz target; besides the export
// header, only KvdDeclaredChannels.h reaches into the library.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "KVOKvdDll.h"
#include "KVOKvdDll64/support/KvdDeclaredChannels.h"

namespace kvokvd_test {

namespace round_trip_detail {

// The one line of the failure just stored (clears the flag).
inline std::string TakeFailure() {
    return KVOGetLastError();
}

// A text getter's result; a too-small buffer is retried once with the size
// the failure names.
template <class Getter>
std::string ReadText(Getter&& get) {
    std::vector<char> buffer(256, '\0');
    get(buffer.data(), static_cast<std::uint64_t>(buffer.size()));
    if (!KVOHasLastError()) return std::string(buffer.data());
    const std::string failure = TakeFailure();
    const std::string marker = "Minimum buffer size: ";
    const std::size_t at = failure.find(marker);
    std::uint64_t needed = 0;
    if (at == std::string::npos ||
        std::from_chars(failure.data() + at + marker.size(), failure.data() + failure.size(), needed).ec !=
            std::errc() ||
        needed <= buffer.size() || needed > (std::uint64_t{1} << 26)) {
        return "<failed: " + failure + ">";
    }
    buffer.assign(static_cast<std::size_t>(needed), '\0');
    get(buffer.data(), needed);
    if (KVOHasLastError()) return "<failed: " + TakeFailure() + ">";
    return std::string(buffer.data());
}

// A number, or the failure of the call that gave it.
template <class Value>
std::string Checked(Value value, std::string (*format)(Value)) {
    if (KVOHasLastError()) return "<failed: " + TakeFailure() + ">";
    return format(value);
}

inline std::string Unsigned(std::uint64_t value) {
    return std::to_string(value);
}

inline std::string Signed(std::int32_t value) {
    return std::to_string(value);
}

// Six significant digits, as the file keeps them.
inline std::string SixDigits(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    return std::string(text, result.ptr);
}

// Lines of one channel.
inline void WalkChannel(std::uint64_t h, std::uint64_t g, std::uint64_t c, std::vector<std::string>& out) {
    const std::string at = "  channel " + std::to_string(c);
    const std::uint64_t points = GetChannelData_Points(h, g, c);
    const std::string points_text = Checked(points, Unsigned);
    const std::uint64_t lines = GetChannelData_Lines(h, g, c);
    const std::string lines_text = Checked(lines, Unsigned);
    out.push_back(at + " points " + points_text + " lines " + lines_text);

    using TextGetter = void (*)(std::uint64_t, std::uint64_t, std::uint64_t, char*, std::uint64_t);
    using ValueGetter = double (*)(std::uint64_t, std::uint64_t, std::uint64_t);
    struct Axis {
        const char* name;
        TextGetter axis_name, axis_unit;
        ValueGetter min, range;
    };
    const Axis axes[] = {
        {"point", GetChannelData_PointAxisName, GetChannelData_PointAxisUnit, GetChannelData_PointAxisMin,
         GetChannelData_PointAxisRange},
        {"line", GetChannelData_LineAxisName, GetChannelData_LineAxisUnit, GetChannelData_LineAxisMin,
         GetChannelData_LineAxisRange},
        {"signal", GetChannelData_SignalAxisName, GetChannelData_SignalAxisUnit, GetChannelData_SignalAxisMin,
         GetChannelData_SignalAxisRange},
    };
    for (const Axis& axis : axes) {
        const std::string name = ReadText([&](char* b, std::uint64_t n) { axis.axis_name(h, g, c, b, n); });
        const std::string unit = ReadText([&](char* b, std::uint64_t n) { axis.axis_unit(h, g, c, b, n); });
        const std::string min = Checked(axis.min(h, g, c), SixDigits);
        const std::string range = Checked(axis.range(h, g, c), SixDigits);
        out.push_back(at + " " + axis.name + " axis [" + name + "] [" + unit + "] min " + min + " range " + range);
    }

    if (points_text.front() == '<' || lines_text.front() == '<') return;
    for (std::uint64_t l = 0; l < lines; ++l) {
        const std::uint64_t valid = GetChannelData_PointsPerLine(h, g, c, l);
        const std::string valid_text = Checked(valid, Unsigned);
        const std::string min = Checked(GetChannelData_PointAxisMinPerLine(h, g, c, l), SixDigits);
        const std::string range = Checked(GetChannelData_PointAxisRangePerLine(h, g, c, l), SixDigits);
        std::string line = at + " line " + std::to_string(l) + " valid " + valid_text + " min " + min + " range " +
                           range + " samples";
        // Valid lengths beyond the stored points read as zeros; a header may
        // claim any length, so only lines backed by samples are read.
        if (valid_text.front() != '<' && valid <= points) {
            std::vector<std::int32_t> raw(static_cast<std::size_t>(std::max<std::uint64_t>(valid, 1)), 0);
            GetChannelData_LineRaw(h, g, c, l, 0, raw.data());
            if (KVOHasLastError()) {
                line += " <failed: " + TakeFailure() + ">";
            } else {
                for (std::uint64_t p = 0; p < valid; ++p) line += " " + std::to_string(raw[p]);
            }
        }
        out.push_back(std::move(line));
    }
}

// Lines of the meta-info tree, depth first, one per item.
inline void WalkMetaInfo(std::uint64_t h, std::vector<std::string>& out) {
    const std::uint64_t root = GetMetaInfoTreeRootHandle(h);
    if (KVOHasLastError()) {
        out.push_back("meta <failed: " + TakeFailure() + ">");
        return;
    }
    // (item, depth); children are pushed in reverse so they pop in order.
    std::vector<std::pair<std::uint64_t, std::size_t>> pending{{root, 0}};
    while (!pending.empty()) {
        const std::uint64_t item = pending.back().first;
        const std::size_t depth = pending.back().second;
        pending.pop_back();
        const bool group = IsMetaInfoItemAGroup(h, item);
        std::string line = "meta " + std::string(depth * 2, ' ') + (group ? "group [" : "item [") +
                           ReadText([&](char* b, std::uint64_t n) { GetMetaInfoItemName(h, item, b, n); }) + "]";
        if (!group) line += " = [" + ReadText([&](char* b, std::uint64_t n) { GetMetaInfoItemValue(h, item, b, n); }) + "]";
        out.push_back(std::move(line));
        if (!group) continue;
        const std::uint64_t count = GetMetaInfoItemChildCount(h, item);
        if (KVOHasLastError() || count == 0) {
            KVOGetLastError();
            continue;
        }
        std::vector<std::uint64_t> children;
        std::uint64_t child = SelectFirstChildMetaInfoItem(h, item);
        for (std::uint64_t k = 0; k < count && !KVOHasLastError(); ++k) {
            children.push_back(child);
            if (k + 1 < count) child = SelectNextMetaInfoItem(h, child);
        }
        if (KVOHasLastError()) out.push_back("meta children <failed: " + TakeFailure() + ">");
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.emplace_back(*it, depth + 1);
    }
}

}  // namespace round_trip_detail

// Everything a host can read of the open file `h`, one fact a line.
inline std::vector<std::string> WalkKvdContent(std::uint64_t h) {
    using namespace round_trip_detail;
    std::vector<std::string> out;
    KVOGetLastError();

    const std::uint64_t group_count = GetGroupCount(h);
    std::vector<std::uint64_t> ids(static_cast<std::size_t>(group_count));
    if (group_count != 0) GetAllGroupIds(h, ids.data());
    out.push_back("groups " + std::to_string(group_count));
    // A file keeps the order of its groups, not their ids.
    for (std::size_t n = 0; n < ids.size(); ++n) {
        const std::uint64_t g = ids[n];
        const std::string name = ReadText([&](char* b, std::uint64_t size) { GetGroupName(h, g, b, size); });
        const std::string logical = Checked(static_cast<std::int32_t>(GetLogicalGroupId(h, g)), Signed);
        const std::uint64_t slots = GetChannelCount(h, g);
        const std::string slots_text = Checked(slots, Unsigned);
        out.push_back("group " + std::to_string(n) + " [" + name + "] logical " + logical + " slots " + slots_text);
        if (slots_text.front() == '<') continue;
        for (std::uint64_t c = 0; c < slots; ++c) {
            if (!HasChannelBuffer(h, g, c)) {
                KVOGetLastError();
                continue;
            }
            WalkChannel(h, g, c, out);
        }
    }

    const std::uint64_t info_groups = GetInfoGroupCount(h);
    out.push_back("info groups " + std::to_string(info_groups));
    for (std::uint64_t i = 0; i < info_groups; ++i) {
        const std::string name = ReadText([&](char* b, std::uint64_t n) { GetInfoGroupName(h, i, b, n); });
        const std::uint64_t items = GetInfoItemCount(h, i);
        const std::string items_text = Checked(items, Unsigned);
        out.push_back("info [" + name + "] items " + items_text);
        if (items_text.front() == '<') continue;
        for (std::uint64_t k = 0; k < items; ++k) {
            out.push_back("  [" + ReadText([&](char* b, std::uint64_t n) { GetInfoItemName(h, i, k, b, n); }) +
                          "] = [" + ReadText([&](char* b, std::uint64_t n) { GetInfoItemValue(h, i, k, b, n); }) +
                          "]");
        }
    }

    WalkMetaInfo(h, out);
    KVOGetLastError();
    return out;
}

// What became of one file in the round trip.
struct RoundTripOutcome {
    bool opened = false;  // false: the library refused the file, nothing to check
    std::string fault;    // empty when the saved copy reopened with the same content
};

// Opens `path`; when it opens, checks its channels against what its header
// declares (KvdDeclaredChannels.h), saves it as `copyPath`, walks it, reopens
// the copy and walks that. Channels other than declared, a failed save, a
// refused copy or a difference is the fault, named with its first differing
// line.
inline RoundTripOutcome CheckRoundTrip(const std::string& path, const std::string& copyPath) {
    using round_trip_detail::TakeFailure;
    RoundTripOutcome outcome;
    KVOGetLastError();
    const std::uint64_t original = OpenKvdFile(path.c_str());
    if (original == 0) {
        KVOGetLastError();
        return outcome;
    }
    outcome.opened = true;
    std::ifstream file(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const std::string undeclared = CompareWithDeclared(original, ReadDeclaredContent(bytes));
    if (!undeclared.empty()) {
        CloseKvdFile(original);
        outcome.fault = "channels other than declared: " + undeclared;
        return outcome;
    }
    ChangeKvdFilename(original, copyPath.c_str());
    SaveKvdFile(original);
    const bool saved = !KVOHasLastError();
    if (!saved) outcome.fault = "save failed: " + TakeFailure();
    // Walked after the save, which first cuts every channel to its longest
    // line: points no line reaches are not part of a file.
    const std::vector<std::string> before = saved ? WalkKvdContent(original) : std::vector<std::string>();
    CloseKvdFile(original);
    if (!saved) return outcome;

    const std::uint64_t copy = OpenKvdFile(copyPath.c_str());
    if (copy == 0) {
        outcome.fault = "saved file refused: " + TakeFailure();
        return outcome;
    }
    const std::vector<std::string> after = WalkKvdContent(copy);
    CloseKvdFile(copy);
    const std::size_t common = std::min(before.size(), after.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (before[i] != after[i]) {
            outcome.fault = "differs at line " + std::to_string(i) + ": [" + before[i] + "] became [" + after[i] + "]";
            return outcome;
        }
    }
    if (before.size() != after.size()) {
        outcome.fault = "walk had " + std::to_string(before.size()) + " lines, now " + std::to_string(after.size());
    }
    return outcome;
}

}  // namespace kvokvd_test
