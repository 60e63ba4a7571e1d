/*
 * Keeps running budgets of lines and sample bytes that a header's counts are charged against, and
 * turns header text into counts or a bad-content exception. A count is parsed by ReadCount, then
 * tested against the file size or added to a total. Lines add up in one member and sample bytes
 * are deducted from another, so one object has to serve all channels of a header. The budget
 * methods answer with a bool and leave the report to the caller, while ReadCount throws by itself.
 */
#include "kvovexalib/dataset/FileReadLimits.h"

#include <charconv>
#include <limits>
#include <string_view>
#include <system_error>

#include <boost/throw_exception.hpp>

#include "kvostdlib/string/Utf8Conversion.h"
#include "kvostdlib/util/ErrorInfo.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {
// The largest 64-bit value doubles as the mark for "no file": IsFileBounded compares against it,
// and every count passes AllowsCount under it.
constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
}  // namespace

CFileReadLimits::CFileReadLimits() : file_size_(kUnlimited), block_size_(kUnlimited), block_remaining_(kUnlimited) {}

CFileReadLimits::CFileReadLimits(std::uint64_t fileSize, std::uint64_t blockSize)
    : file_size_(fileSize), block_size_(blockSize), block_remaining_(blockSize) {}

bool CFileReadLimits::IsFileBounded() const {
    return file_size_ != kUnlimited;
}

// A default-made object has a non-zero block size too, so the size alone would not tell it from a
// real file.
bool CFileReadLimits::BlockHoldsBytes() const {
    return IsFileBounded() && block_size_ != 0;
}

bool CFileReadLimits::AddLines(std::uint64_t count) {
    return AddToCount(lines_, count);
}

std::string CFileReadLimits::DescribeLineExcess(std::uint64_t count) const {
    // Counts of lines in memory or in a file: far from 2^63, so the sum fits.
    return std::to_string(count) + " more lines would give the file's channels " + std::to_string(lines_ + count) +
           " lines, more than a file of " + std::to_string(file_size_) + " bytes can hold";
}

bool CFileReadLimits::AllowsCount(std::uint64_t count) const {
    return count <= file_size_;
}

bool CFileReadLimits::AddToCount(std::uint64_t& counted, std::uint64_t count) const {
    // The first test keeps the subtraction from wrapping below zero. With a file of 300 bytes and
    // 250 counted, 50 more pass and 51 are refused, leaving the total at 250.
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

std::string CFileReadLimits::DescribeExcess(std::uint64_t count) const {
    return std::to_string(count) + " is more than a file of " + std::to_string(file_size_) + " bytes can hold";
}

kvostdlib::util::CKVOFileBadContentException MakeBadContentException(const kvostdlib::util::CKVOConfig& config,
                                                                     const std::string& section, const std::string& key,
                                                                     const std::string& reason) {
    kvostdlib::util::CKVOFileBadContentException e;
    e << kvostdlib::util::tag_filename(kvostdlib::string::ToUtf8(config.GetFileName()));
    if (!section.empty()) e << kvostdlib::util::tag_section(section);
    if (!key.empty()) e << kvostdlib::util::tag_key(key);
    e << kvostdlib::util::tag_reason(reason);
    return e;
}

std::uint64_t ReadCount(const kvostdlib::util::CKVOConfig& config, const kvostdlib::util::CKVOKeyToValueList& keys,
                        const std::string& section, const std::string& key, std::uint64_t fallback, std::uint64_t max) {
    const std::string text = keys.GetValue(key, "");
    if (text.empty()) {
        // An absent key and an empty one both arrive here as empty text; only the ini content can
        // tell them apart.
        if (config.GetIniContent().IsGivenWithoutValue(section, key))
            BOOST_THROW_EXCEPTION(MakeBadContentException(config, section, key, "the value is empty"));
        return fallback;
    }
    const std::string_view sign = std::string_view(text).substr(0, text.front() == '+' || text.front() == '-' ? 1 : 0);
    const std::string_view digits = std::string_view(text).substr(sign.size());
    // from_chars would stop at the first other character and accept "12x" as 12, so all characters
    // are checked beforehand. It takes no plus sign either, hence the split.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        BOOST_THROW_EXCEPTION(MakeBadContentException(config, section, key, text + " is not a whole number"));
    // "-0" passes as zero.
    if (sign == "-" && digits.find_first_not_of('0') != std::string_view::npos)
        BOOST_THROW_EXCEPTION(MakeBadContentException(config, section, key, text + " is negative"));
    std::uint64_t value = 0;
    const std::errc error = std::from_chars(digits.data(), digits.data() + digits.size(), value).ec;
    // On overflow from_chars leaves value at 0, so the ceiling must be returned explicitly.
    if (error == std::errc::result_out_of_range && max == kUnlimited) return kUnlimited;
    if (error != std::errc() || value > max) {
        BOOST_THROW_EXCEPTION(
            MakeBadContentException(config, section, key, text + " is larger than " + std::to_string(max)));
    }
    return value;
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
