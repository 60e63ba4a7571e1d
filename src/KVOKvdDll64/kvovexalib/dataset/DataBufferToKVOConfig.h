#pragma once

// Moves one channel between a kvd file and its CDataBuffer: the channel
// section of the header and the channel's part of the sample block.
//
// Channel section (axis k: 0 point, 1 line, 2 signal; line l from 0):
//   Version                  1 legacy, 2, or 3 with per-line point axes;
//                            written 2 when every line axis is what a
//                            version-2 reader makes of it (the points per
//                            line, the point axis's min and range, at the
//                            six digits saved), else 3
//   Points, Lines, CurLine   shape and current line
//   Frame                    the channel's name
//   Dim<k>Name/Unit/Range/Min
//   LineDim<l>Range/Min/Points   version 3 only; a line that claims more
//                            valid points than Points is read with Points
//                            (a warning on the log channel
//                            "DataBufferToKVOConfig")
//   SaveMode=Binary SaveBits=<8|16|32> SaveSign=Signed SaveOrder=Intel
// Every key is read with a default, so a missing section reads as an empty
// channel named "Unknown" with 8-bit samples. Points, Lines, SaveBits and the
// LineDim<l>Points that are present must read as what they are (a count
// within the format's range, a width of 8, 16 or 32): they decide which bytes
// of the block belong to which channel, so a value that does not is refused,
// never replaced by the default, and so is such a key given without a value.
// Reading a file whose block holds samples, Points, Lines and SaveBits must
// be present (SaveBits may be left out by a version-1 section, whose samples
// are then 8 bits wide). Version-1 axes keep a unit
// prefix in the unit text ("nm" with range "250") and may use the system's
// decimal separator; they are read in base units (see PrefixedNumber.h).
//
// Sample block: lines in order, points in order, each sample a signed
// little-endian integer of SaveBits bits, nothing in between. Internal
// samples are 30 bits wide: 8- and 16-bit samples hold their top 8 or 16
// bits, 32-bit samples are the internal value times 4. Only these three
// widths exist; another one fails with "Invalid bit count: <n>" before a
// byte moves. A channel read with 8 bits is written back with 16.
//
// A converter is made on the spot for one call and holds only the buffer.

#include <atomic>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "kvostdlib/util/KVOConfig.h"
#include "kvovexalib/dataset/DataBuffer.h"
#include "kvovexalib/dataset/FileReadLimits.h"
#include "kvovexalib/dataset/SampleArena.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

class CDataBufferToKVOConfig {
public:
    // `limits` (may be null: no limit) is charged with the samples that a
    // loaded section announces; `arena` (may be null) gives the samples their
    // memory. Both must outlive the converter.
    explicit CDataBufferToKVOConfig(std::shared_ptr<CDataBuffer> buffer, CFileReadLimits* limits = nullptr,
                                    CSampleArena* arena = nullptr);

    // Reads the section (created when missing) into the buffer: shape, name,
    // pending current line, save bits and axes. Throws
    // CKVOFileVersionException for a version above 3, and
    // CKVOFileBadContentException (naming the section, the key and why) for
    // counts or a width that do not read as such and for sizes beyond the
    // limits, before the buffer is resized.
    void LoadHeader(kvostdlib::util::CKVOConfig& config, const std::string& section);

    // Writes the buffer into the section, creating it; keys in the order of
    // the table above.
    void SaveHeader(kvostdlib::util::CKVOConfig& config, const std::string& section);

    // Reads the channel's samples at the stream position, one line per read;
    // stops reading lines once `cancel` is set. Then every line counts as
    // loaded, save bits other than 32 become 16, the pending current line
    // becomes current, and OnDataReset is emitted. A read that comes up short
    // throws std::ios_base::failure (the stream throws it itself when its
    // exception mask asks for it); the lines read before stay.
    void LoadData(std::istream& stream, const std::atomic<bool>& cancel);

    // Writes the channel's samples at the stream position.
    void SaveData(std::ostream& stream);

    // The bytes SaveData writes: points x lines samples of the save bits'
    // width; 0 for a width the format does not have, which SaveData refuses.
    std::uint64_t GetBlockBytes() const;

private:
    std::shared_ptr<CDataBuffer> buffer_;
    CFileReadLimits* limits_;
    CSampleArena* arena_;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
