/*
 * Fills one view from its section of the header. The plain fields are read first, then the Z
 * range, then the parameter lists, and the value a field already holds serves as the default for
 * its key, so a missing key changes nothing. Enumerated fields pass through the mappers in both
 * directions. An exception ends the read at that point, which makes the order of the reads decide
 * which fields have already changed.
 */
#include "kvovexalib/dataset/ViewItem.h"

#include <limits>
#include <vector>

#include <boost/throw_exception.hpp>

#include "kvostdlib/string/TextTools.h"
#include "kvovexalib/dataset/FileReadLimits.h"
#include "tolvo/crt_texts.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

using kvostdlib::util::CKVOKeyToValueList;

// Truncated toward zero. A value the int range cannot hold (a NaN included)
// has no defined conversion; the Windows build of the reader gave the int
// range's lower end for all of them, and so does this one.
std::int32_t TruncateToInt(double value) {
    // The bounds lie one outside the int range and are exclusive because the cast drops the
    // fraction: 2147483647.9 still gives 2147483647, and -2147483648.5 gives -2147483648. A double
    // holds both bounds exactly.
    if (value > -2147483649.0 && value < 2147483648.0) return static_cast<std::int32_t>(value);
    return std::numeric_limits<std::int32_t>::min();
}

template <class Enum>
Enum ReadMapped(const CKVOKeyToValueList& keys, const std::string& key, Enum current,
                const kvostdlib::util::BiMapper<Enum, int>& mapper) {
    // The inner map turns the current value into its number as the default, the outer one turns
    // the number read back into the enumeration. A current value without a mapping would therefore
    // fail even when the key is present.
    return mapper.map(keys.GetValueT<std::int32_t>(key, mapper.map(current)));
}

}  // namespace

const CKVOKeyToValueList& CViewItem::GetParameters(std::size_t list) const {
    return tolvo::crt::array_at(parameters_, list);
}

void CViewItem::ReadFromFile(kvostdlib::util::CKVOConfig& config, const std::string& section,
                             const CFileReadLimits* limits) {
    auto& ini = config.GetIniContent();
    ini.SelectCreateSection(section);
    const CKVOKeyToValueList& keys = ini.GetActiveSection();

    view_type_ = ReadMapped(keys, "ViewTyp", view_type_, DataViewIdMapper());
    line_op_ = ReadMapped(keys, "LineOp", line_op_, LineOpIdMapper());
    channel_ = keys.GetValueT<std::int32_t>("Channel", channel_);
    frame_ = keys.GetValueT<std::int32_t>("Frame", frame_);
    view_size_ = keys.GetValueT<std::int32_t>("ViewSize", view_size_);
    view_mode_ = ReadMapped(keys, "ViewMode", view_mode_, ViewModeMapper());
    graph_mode_ = ReadMapped(keys, "GraphMode", graph_mode_, GraphModeMapper());
    aspect_ratio_ = keys.GetValueT<std::int32_t>("AspectRatio", aspect_ratio_);
    auto_z_range_ = keys.GetValueT<std::int32_t>("AutoZRange", auto_z_range_);
    ReadZRange(keys);
    ReadParameters(config, section, keys, limits);
}

void CViewItem::ReadZRange(const CKVOKeyToValueList& keys) {
    // Written as the text the key would hold, so that a missing ZRange goes through the same
    // parsing and gives the current pair again.
    const std::string current = std::to_string(z_range_min_) + "," + std::to_string(z_range_max_);
    const std::vector<std::string> parts = kvostdlib::string::Split(keys.GetValue("ZRange", current), ",");
    if (parts.size() < 2) {
        z_range_min_ = 0;
        z_range_max_ = 0;
        return;
    }
    // Both parts are converted before either field is assigned: with "5,x" the second conversion
    // throws and the old range stays whole.
    const double min = tolvo::crt::stod(parts[0]);
    const double max = tolvo::crt::stod(parts[1]);
    z_range_min_ = TruncateToInt(min);
    z_range_max_ = TruncateToInt(max);
}

void CViewItem::ReadParameters(const kvostdlib::util::CKVOConfig& config, const std::string& section,
                               const CKVOKeyToValueList& keys, const CFileReadLimits* limits) {
    const std::uint64_t count = keys.GetValueT<std::uint64_t>("ParCount", 0);
    // Every Par key costs bytes of the file; a larger count would only spin.
    if (limits != nullptr && !limits->AllowsCount(count))
        BOOST_THROW_EXCEPTION(MakeBadContentException(config, section, "ParCount", limits->DescribeExcess(count)));
    // A gap in the numbering does not end the loop: with ParCount 3 and no Par1, Par0 and Par2 are
    // still read.
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string text = keys.GetValue("Par" + std::to_string(i), "");
        if (text.empty()) continue;
        const std::vector<std::string> parts = kvostdlib::string::Split(text, ",");
        if (parts.size() < 3) continue;
        // "3,Color,5" sets Color to 5 in list 3; parts after the third are ignored. The list
        // number is converted before its range is checked, so "9,a,b" is skipped while "x,a,b"
        // throws.
        const int list = tolvo::crt::stoi(parts[0]);
        if (list < 0 || static_cast<std::size_t>(list) >= kParameterListCount) continue;
        parameters_[static_cast<std::size_t>(list)].SetValue(parts[1], parts[2]);
    }
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
