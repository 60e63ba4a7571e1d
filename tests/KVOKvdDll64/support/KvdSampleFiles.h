#pragma once

// Small kvd files for the round-trip checks: four made through the write
// exports, a legacy version-1 file and a version-3 channel whose lines claim
// more points than it has, both written byte by byte. The mutation test
// damages them; the fuzz target's corpus starts from them.

#include <cstdint>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "KVOKvdDll.h"
#include "KVOKvdDll64/support/KvdFixture.h"

namespace kvokvd_test {

inline void FillLines(std::uint64_t h, std::uint64_t g, std::uint64_t c, std::uint64_t points, std::uint64_t lines,
               std::int32_t step) {
    SetChannelXYDimension(h, g, c, points, lines);
    std::vector<std::int32_t> values(points);
    for (std::uint64_t l = 0; l < lines; ++l) {
        for (std::uint64_t p = 0; p < points; ++p) values[p] = static_cast<std::int32_t>((p * 7 + l * 3) * step) - 4000;
        SetChannelData_LineRaw(h, g, c, l, values.data());
    }
}

// A spectroscopy file: two groups at 32 and 8 bits, an empty slot, axes,
// flat info groups and a nested meta-info tree.
inline void FillSpectroscopy(std::uint64_t h) {
    const std::uint64_t spec = CreateGroup(h, 32);
    SetGroupName(h, spec, "Spectroscopy");
    SetChannelCount(h, spec, 3);
    FillLines(h, spec, 0, 5, 2, 4096);
    FillLines(h, spec, 2, 3, 3, 1);
    SetChannelData_PointAxisName(h, spec, 0, "Z");
    SetChannelData_PointAxisUnit(h, spec, 0, "m");
    SetChannelData_PointAxisRange(h, spec, 0, 2.5e-6);
    SetChannelData_PointAxisMin(h, spec, 0, -1.25e-6);
    SetChannelData_SignalAxisName(h, spec, 0, "Deflection");
    SetChannelData_SignalAxisUnit(h, spec, 0, "V");
    SetChannelData_SignalAxisRange(h, spec, 0, 20.0);
    SetChannelData_SignalAxisMin(h, spec, 0, -10.0);
    const std::uint64_t scan = CreateGroup(h, 8);
    SetGroupName(h, scan, "ForwardScan");
    SetChannelCount(h, scan, 1);
    FillLines(h, scan, 0, 4, 2, 1 << 20);
    SetChannelData_LineAxisName(h, scan, 0, "Y");

    const std::uint64_t info = CreateInfoGroupWithName(h, "Scan");
    CreateInfoItem(h, info, "Image size", "10");
    CreateInfoItem(h, info, "Time/Line", "1");
    const std::uint64_t mod = CreateInfoGroupWithName(h, "Spec");
    CreateInfoItem(h, mod, "Mod", "0");

    const std::uint64_t root = GetMetaInfoTreeRootHandle(h);
    const std::uint64_t calibration = AddMetaInfoItemGroup(h, root, "Calibration");
    AddMetaInfoItem(h, calibration, "Spring constant", "0.2");
    const std::uint64_t head = AddMetaInfoItemGroup(h, calibration, "Head");
    AddMetaInfoItem(h, head, "Serial", "A-17");
    AddMetaInfoItemGroup(h, head, "Empty");
    const std::uint64_t spec_mode = AddMetaInfoItemGroup(h, root, "SpecMode");
    AddMetaInfoItem(h, spec_mode, "Count", "2");
    AddMetaInfoItem(h, spec_mode, "Pos0", "1.5;2");
}

// One 16-bit group of a single channel and nothing else.
inline void FillSingleChannel(std::uint64_t h) {
    const std::uint64_t g = CreateGroup(h, 16);
    SetChannelCount(h, g, 1);
    FillLines(h, g, 0, 6, 4, 16384);
    SetChannelData_PointAxisUnit(h, g, 0, "nm");
}

// Header keys only: groups without channels, info without meta info.
inline void FillHeaderOnly(std::uint64_t h) {
    SetChannelCount(h, CreateGroup(h, 32), 4);
    SetGroupName(h, CreateGroup(h, 16), "Approach");
    CreateInfoItem(h, CreateInfoGroupWithName(h, "Tool"), "Tip voltage", "0.5");
}

// The edges of what the exports accept: logical ids at the ends of their
// range, beside names that stand for an id of their own, non-ASCII UTF-8 in
// every kind of header text (a four-byte character, U+FFFD and U+FEFF
// included), and raw samples at the ends of theirs. Every axis is named and
// the samples are 32 bits wide, so the file reopens exactly as made.
inline void FillEdges(std::uint64_t h) {
    const struct {
        const char* name;
        std::uint64_t logical;
    } groups[] = {
        {"Spectroscopy", 0x8000'0000u}, {"ForwardScan", 0x7FFF'FFFFu}, {"Scan \xC3\x85", 0xFFFF'FFFEu}, {"Other", 0}};
    for (const auto& group : groups) {
        const std::uint64_t g = CreateGroup(h, 32);
        SetGroupName(h, g, group.name);
        SetLogicalGroupId(h, g, group.logical);
    }
    SetChannelCount(h, 0, 1);
    SetChannelXYDimension(h, 0, 0, 4, 2);
    SetChannelData_PointAxisName(h, 0, 0, "Z \xE2\x86\x91");
    SetChannelData_PointAxisUnit(h, 0, 0, "\xC2\xB5m");
    SetChannelData_LineAxisName(h, 0, 0, "Curve");
    SetChannelData_SignalAxisName(h, 0, 0, "\xCE\x94 Deflection \xF0\x9F\x94\xAC");
    SetChannelData_SignalAxisUnit(h, 0, 0, "\xCE\xA9");
    const std::int32_t lines[2][4] = {{-2147483647 - 1, 2147483644, -4, 4}, {0, 1 << 30, -(1 << 30), 8}};
    for (std::uint64_t l = 0; l < 2; ++l) SetChannelData_LineRaw(h, 0, 0, l, lines[l]);

    CreateInfoItem(h, CreateInfoGroupWithName(h, "Probe \xE2\x80\x93 tip"), "Radius \xC3\x85", "20 \xC2\xB5m");
    const std::uint64_t sample = AddMetaInfoItemGroup(h, GetMetaInfoTreeRootHandle(h), "\xEF\xBB\xBFSample");
    AddMetaInfoItem(h, sample, "Operator", "Zo\xC3\xAB \xEF\xBF\xBD");
}

// A version-3 channel whose first line claims more valid points than the
// channel's Points, as another program may write it.
inline std::string OverlongLineFile() {
    const std::string header =
        CrLfLines({"[DataSet]", "Version=2", "GroupCount=1", "Gr0-Name=Spectroscopy", "Gr0-Count=1",
                   "Gr0-Ch0=DataSet-0:0", "", "[DataSet-0:0]", "Version=3", "Points=3", "Lines=2", "LineDim0Points=7",
                   "LineDim1Points=2", "LineDim1Min=0.5", "SaveBits=16", ""});
    return header + "#!" + Samples(2, {1, -2, 3, 4, 5, -6});
}

// A legacy version-1 file of two channels in two frames.
inline std::string Version1File() {
    std::string header = CrLfLines({"[DataSet]", "Version=1", "ChannelCount=2", "FrameCount=2", "Ch0-Fr0=A",
                                    "Ch0-Fr1=B", "Ch1-Fr0=C", "Ch1-Fr1=D", "SetInfos=Info", "", "[Info]",
                                    "scansize=10", "offsetx=1", "", "[A]", "Frame=ForwardScan", "Points=2",
                                    "Lines=1", "SaveBits=16", "Dim0Unit=nm", "Dim0Range=100", "", "[B]",
                                    "Frame=BackwardScan", "Points=2", "Lines=1", "SaveBits=8", "", "[C]",
                                    "Points=1", "Lines=2", "SaveBits=32", "", "[D]", "Points=1", "Lines=1",
                                    "SaveBits=16", ""});
    return header + "#!" + Samples(2, {1, -2}) + Samples(1, {3, 4}) + Samples(4, {20, -24}) + Samples(2, {5});
}

// Builds a file at `path` through the exports with `fill` and saves it;
// false, with the library's last error left set, when saving failed.
inline bool SaveMadeFile(const std::string& path, const std::function<void(std::uint64_t)>& fill) {
    const std::uint64_t h = CreateKvdFile(path.c_str());
    fill(h);
    SaveKvdFile(h);
    CloseKvdFile(h);
    return !KVOHasLastError();
}

// The files made through the exports, by name and how they are filled.
inline std::vector<std::pair<std::string, void (*)(std::uint64_t)>> MadeSampleFiles() {
    return {{"spectroscopy.kvd", FillSpectroscopy},
            {"single.kvd", FillSingleChannel},
            {"header.kvd", FillHeaderOnly},
            {"edges.kvd", FillEdges}};
}

// The files by name: those made through the exports are saved below
// `folder`, the byte-written ones written there as they are. Returns the
// paths.
inline std::vector<std::string> WriteSampleFiles(const std::string& folder) {
    std::vector<std::string> paths;
    for (const auto& [name, fill] : MadeSampleFiles()) {
        paths.push_back(folder + "/" + name);
        if (!SaveMadeFile(paths.back(), fill)) return {};
    }
    paths.push_back(folder + "/version1.kvd");
    WriteBytes(paths.back(), Version1File());
    paths.push_back(folder + "/overlong-line.kvd");
    WriteBytes(paths.back(), OverlongLineFile());
    return paths;
}

}  // namespace kvokvd_test
