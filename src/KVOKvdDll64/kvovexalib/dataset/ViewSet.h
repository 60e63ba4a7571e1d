#pragma once

// How a file's channels were displayed: the view size and the list of views
// of the view-set section of its header. The library reads the view set but
// never writes it (a saved file has none), and nothing in the library acts
// on it.
//
// View-set section ("SetView" in a data-set section):
//   Version      1 or below; a higher version fails with
//                CKVOFileVersionException carrying it and the file name
//   ViewWidth, ViewHeight    default: the current values
//   ViewCount    number of views
//   View<i>      name of the section of view i, read by CViewItem
// The section is created when missing, so a header without one reads as an
// empty view set. A view named by no View key fails the read with
// "Empty section name not allowed"; a ViewCount or ParCount beyond the read
// limits (FileReadLimits.h) fails with CKVOFileBadContentException.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kvostdlib/util/KVOConfig.h"
#include "kvovexalib/dataset/ViewItem.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

class CFileReadLimits;

class CViewSet {
public:
    CViewSet() = default;
    CViewSet(const CViewSet&) = delete;
    CViewSet& operator=(const CViewSet&) = delete;

    // Replaces the views with those of the named section; width and height
    // keep their values unless the section gives others. A failure leaves
    // the views read before it. `limits` may be null: no limit.
    void ReadFromFile(kvostdlib::util::CKVOConfig& config, const std::string& section,
                      const CFileReadLimits* limits = nullptr);

    std::int32_t GetViewWidth() const { return view_width_; }
    std::int32_t GetViewHeight() const { return view_height_; }
    std::size_t GetViewCount() const { return views_.size(); }
    // An index beyond the list throws std::out_of_range
    // "invalid vector<T> subscript".
    const CViewItem& GetView(std::size_t index) const;

private:
    std::int32_t view_width_ = 0;
    std::int32_t view_height_ = 0;
    std::vector<std::unique_ptr<CViewItem>> views_;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
