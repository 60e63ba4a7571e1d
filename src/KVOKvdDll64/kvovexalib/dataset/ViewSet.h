#pragma once

// How a file's channels were displayed: the view size of the "SetView"
// section of its header. The library reads the view set but never writes
// it, and nothing in the library acts on it.
//
// Only the view size is held so far; the views themselves and the reader
// join it with the view-set section reader.

#include <cstdint>

namespace kelvora {
namespace kvovexalib {
namespace dataset {

class CViewSet {
public:
    CViewSet() = default;
    CViewSet(const CViewSet&) = delete;
    CViewSet& operator=(const CViewSet&) = delete;

    std::int32_t GetViewWidth() const { return view_width_; }
    std::int32_t GetViewHeight() const { return view_height_; }

private:
    std::int32_t view_width_ = 0;
    std::int32_t view_height_ = 0;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
