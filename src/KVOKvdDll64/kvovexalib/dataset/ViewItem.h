#pragma once

// One view of a file's view set: which channel (of which frame) a program
// showed, how, and with which settings. The library reads and keeps these
// values and gives them no meaning of its own.
//
// A view section holds, each read as an int defaulting to the current
// value: ViewTyp (0 to 6), LineOp (0 to 5), Channel, Frame, ViewSize,
// ViewMode (0 to 1), GraphMode (0 to 2), AspectRatio, AutoZRange; then
//   ZRange      "min,max", each a number truncated toward zero; fewer than
//               two parts give 0,0
//   ParCount    number of Par keys
//   Par<i>      "list,key,value": sets key to value in parameter list 0 to 7
//               (an empty value removes the key); other lists and texts of
//               fewer than three parts are skipped
// A number without a mapping in an enumerated field fails with
// CNoMappingException, a ZRange part that is no number with
// "invalid stod argument" (or "stod argument out of range"), and a Par list
// that is no number with "invalid stoi argument" (or "stoi argument out of
// range"). A ZRange part beyond the int range, infinite or not a number
// gives -2147483648, the value a Windows build of the reader produced. A
// ParCount beyond the read limits is bad content.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kvostdlib/util/KVOConfig.h"
#include "kvostdlib/util/KVOKeyToValueList.h"
#include "kvovexalib/dataset/LineOpID.h"
#include "kvovexalib/dataset/ViewSettings.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

class CFileReadLimits;

class CViewItem {
public:
    static constexpr std::size_t kParameterListCount = 8;

    CViewItem() = default;
    CViewItem(const CViewItem&) = delete;
    CViewItem& operator=(const CViewItem&) = delete;

    // Reads the named section, creating it when missing; an empty name fails
    // with std::runtime_error "Empty section name not allowed". `limits` (may
    // be null: no limit) bounds ParCount; a breach throws
    // CKVOFileBadContentException. A failure leaves the fields read before it
    // changed.
    void ReadFromFile(kvostdlib::util::CKVOConfig& config, const std::string& section,
                      const CFileReadLimits* limits = nullptr);

    DataViewID GetViewType() const { return view_type_; }
    LineOpID GetLineOp() const { return line_op_; }
    std::int32_t GetChannel() const { return channel_; }
    std::int32_t GetFrame() const { return frame_; }
    std::int32_t GetViewSize() const { return view_size_; }
    ViewMode GetViewMode() const { return view_mode_; }
    GraphMode GetGraphMode() const { return graph_mode_; }
    std::int32_t GetAspectRatio() const { return aspect_ratio_; }
    std::int32_t GetAutoZRange() const { return auto_z_range_; }
    // Initially the empty range 536870911 .. -536870912 (the sample range
    // turned round).
    std::int32_t GetZRangeMin() const { return z_range_min_; }
    std::int32_t GetZRangeMax() const { return z_range_max_; }
    // List 0 to 7; another index throws std::out_of_range
    // "invalid array<T, N> subscript".
    const kvostdlib::util::CKVOKeyToValueList& GetParameters(std::size_t list) const;

private:
    void ReadZRange(const kvostdlib::util::CKVOKeyToValueList& keys);
    void ReadParameters(const kvostdlib::util::CKVOConfig& config, const std::string& section,
                        const kvostdlib::util::CKVOKeyToValueList& keys, const CFileReadLimits* limits);

    DataViewID view_type_ = DataViewID{0};
    LineOpID line_op_ = LineOpID::Raw;
    std::int32_t channel_ = 0;
    std::int32_t frame_ = 0;
    std::int32_t view_size_ = 0;
    ViewMode view_mode_ = ViewMode{0};
    GraphMode graph_mode_ = GraphMode{0};
    std::int32_t aspect_ratio_ = 0;
    std::int32_t auto_z_range_ = 0;
    std::int32_t z_range_min_ = 536870911;
    std::int32_t z_range_max_ = -536870912;
    std::array<kvostdlib::util::CKVOKeyToValueList, kParameterListCount> parameters_;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
