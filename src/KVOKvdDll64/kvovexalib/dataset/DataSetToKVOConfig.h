#pragma once

// Moves a whole CDataSet between the header store and memory through the
// data-set section ("DataSet"), and decides the order of the channels in
// the sample block.
//
// Version 2 (read and always written):
//   Version=2  GroupCount=<n>
//   Gr<g>-Name, Gr<g>-ID (logical id), Gr<g>-Count (channel slots)
//   Gr<g>-Ch<i>=<channel section>   for every slot holding a buffer
//   SetInfos, InfoSetCount, InfoSet<k>   info groups and meta-info tree
// Groups are written in ascending group id and numbered from 0, so a file
// read back has the ids 0, 1, ... whatever ids the groups had. A group read
// without an id is classified by its name: ForwardScan and BackwardScan are
// scans (0), Spectroscopy is 1, any other name takes the next free logical
// id of the data set. The block holds the channels group by group, slot by
// slot.
//
// Version 1 (legacy, read only) is a grid of ChannelCount x FrameCount
// channel sections, "Ch<c>-Fr<f>"; each frame becomes the group with id f,
// named after its first channel. Its block holds channel 0 of every frame,
// then channel 1 of every frame, and so on.
//
// Both versions read the view set from the section "SetView"; version 2
// also reads the processor set ("ProcessorSet") and links every processor
// to the channels it names, without connecting it (ReadProcessorSet.h).
// Neither set is written: a saved file has none.
//
// The counts that place the samples (GroupCount, Gr<g>-Count, ChannelCount,
// FrameCount, and the channels' own) are read strictly: a present value that
// is no count, or a key given without a value, is bad content, never a
// default. Reading a header from a file checks every count against the
// file's size and every channel's samples against the bytes after the marker
// before anything is allocated (FileReadLimits.h); a breach is bad content
// too. When that block holds bytes, GroupCount, every Gr<g>-Count and every
// channel section named must be there, and the channels must take the block
// to its last byte: otherwise some channel would read samples that are not
// its own. The
// channels of such a file take their samples from one arena
// (SampleArena.h), finished before the samples are read.
//
// A converter is made on the spot for one read or one write. Reading fills
// the data set as far as it gets: a failure leaves the groups and channels
// made before it.

#include <atomic>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "kvostdlib/util/KVOConfig.h"
#include "kvovexalib/dataset/DataSet.h"
#include "kvovexalib/dataset/FileReadLimits.h"
#include "kvovexalib/dataset/SampleArena.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

// The "Gr<g>-ID" a file holds for a group without a logical id of its own,
// and what the reader takes for a missing key. A group given this id would
// come back with another one, classified by its name: the group exports
// refuse it.
inline constexpr std::int32_t kNoLogicalGroupId = -1;

class CDataSetToKVOConfig {
public:
    // For writing, or for headers that come from no file: no read limits.
    CDataSetToKVOConfig(CDataSet& dataSet, std::uint64_t defaultSampleWidth);
    // For reading the header of a file of `fileSize` bytes whose sample
    // block (the bytes after the marker) is `blockSize` bytes long.
    CDataSetToKVOConfig(CDataSet& dataSet, std::uint64_t defaultSampleWidth, std::uint64_t fileSize,
                        std::uint64_t blockSize);

    CDataSetToKVOConfig(const CDataSetToKVOConfig&) = delete;
    CDataSetToKVOConfig& operator=(const CDataSetToKVOConfig&) = delete;

    // Clears the data set and reads the data-set section with everything it
    // refers to. Throws CKVOFileVersionException (version and file name) for
    // a version other than 1 or 2, CKVOFileBadContentException for missing
    // version-1 keys and counts beyond the limits, and whatever the channel
    // and info readers throw. Once `cancel` is set the remaining groups,
    // channels and info sets are skipped.
    void LoadHeader(kvostdlib::util::CKVOConfig& config, const std::string& section, const std::atomic<bool>& cancel);
    void LoadVersion1Header(kvostdlib::util::CKVOConfig& config, const std::string& section,
                            const std::atomic<bool>& cancel);
    void LoadVersion2Header(kvostdlib::util::CKVOConfig& config, const std::string& section,
                            const std::atomic<bool>& cancel);

    // Reads every channel's samples in the order of the version LoadHeader
    // found; CKVOFileVersionException without LoadHeader before.
    void LoadData(std::istream& stream, const std::atomic<bool>& cancel);

    // Writes the data-set section (version 2), the info sections and every
    // channel section into the header store, which the caller has cleared.
    void Save(kvostdlib::util::CKVOConfig& config, const std::string& section);
    // Writes every channel's samples in the order Save named them.
    void SaveData(std::ostream& stream);

    // Refuses, before anything is written, a data set whose file would not
    // open again: the lines of all its channels together must fit a file of
    // `headerBytes` (the header, line end and marker) and the samples, as a
    // reader counts them. Lines without points cost no byte of the file, so
    // only a data set of many such lines gets here. Throws
    // CKVOFileBadContentException naming the channel section and "Lines".
    void RequireReadableLines(kvostdlib::util::CKVOConfig& config, const std::string& section,
                              std::uint64_t headerBytes);

private:
    CDataSet& data_set_;
    const std::uint64_t default_sample_width_;
    std::int32_t version_ = 0;
    CFileReadLimits limits_;
    CSampleArena arena_;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
