#include "kvovexalib/dataset/FileReadLimits.h"

#include <limits>

#include "kvostdlib/string/Utf8Conversion.h"
#include "kvostdlib/util/ErrorInfo.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {
constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
}  // namespace

CFileReadLimits::CFileReadLimits() : file_size_(kUnlimited), block_remaining_(kUnlimited) {}

CFileReadLimits::CFileReadLimits(std::uint64_t fileSize, std::uint64_t blockSize)
    : file_size_(fileSize), block_remaining_(blockSize) {}

bool CFileReadLimits::AllowsCount(std::uint64_t count) const {
    return count <= file_size_;
}

bool CFileReadLimits::AddToCount(std::uint64_t& counted, std::uint64_t count) const {
    if (counted > file_size_ || count > file_size_ - counted) return false;
    counted += count;
    return true;
}

bool CFileReadLimits::AddChannelSlots(std::uint64_t& counted, std::uint64_t count) {
    if (counted > kMaxChannelSlots || count > kMaxChannelSlots - counted) return false;
    counted += count;
    return true;
}

bool CFileReadLimits::TakeSamples(std::uint64_t points, std::uint64_t lines, std::uint64_t bytesPerSample) {
    if (points == 0 || lines == 0 || bytesPerSample == 0) return true;
    // The product may leave the 64-bit range: compare by division against
    // what is left instead of multiplying and summing.
    if (points > block_remaining_ / lines / bytesPerSample) return false;
    block_remaining_ -= points * lines * bytesPerSample;
    return true;
}

kvostdlib::util::CKVOFileBadContentException MakeBadContentException(const kvostdlib::util::CKVOConfig& config) {
    kvostdlib::util::CKVOFileBadContentException e;
    e << kvostdlib::util::tag_filename(kvostdlib::string::ToUtf8(config.GetFileName()));
    return e;
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
