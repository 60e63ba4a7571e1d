#pragma once

// The checks that the group, channel, axis and channel-data exports run
// before they touch anything, and the failures they raise.
//
// Each export names its action in a message stem such as "Unable to get
// group name."; a failed check throws std::runtime_error with the stem and a
// fixed tail, thrown with its throw location so that the last error becomes
// the Boost diagnostic report:
//
//   group missing    stem " No group with given index available. Index: " id
//   channel missing  stem " No channel with given name available. Index: " index
//   anything else    stem " Unknown error"
//
// Numbers are the caller's arguments in unsigned decimal. Checks run in the
// order handle, group, channel; the first failing one ends the call, before
// anything has changed. The group and buffer pointers returned keep their
// object alive for the rest of the call even if another caller removes it.

#include <cstdint>
#include <memory>
#include <string_view>

#include "kvovexalib/dataset/DataBuffer.h"
#include "kvovexalib/dataset/DataGroup.h"
#include "kvovexalib/dataset/DataSet.h"

namespace kelvora {
namespace kvokvddll {

// The data set of the handle's entry; fails with "fileHandle does not exist".
kvovexalib::dataset::CDataSet& DataSetOf(std::uint64_t fileHandle);

// Throws std::runtime_error `stem` + `tail`, with its throw location.
[[noreturn]] void FailExport(std::string_view stem, std::string_view tail);

// Throws `stem` " Unknown error": the data model refused an operation that
// passed every check.
[[noreturn]] void FailUnknown(std::string_view stem);

// The group check: the group of that id, else the group message.
std::shared_ptr<kvovexalib::dataset::CDataGroup> RequireGroup(const kvovexalib::dataset::CDataSet& dataSet,
                                                              std::uint64_t groupId, std::string_view stem);

// The slot check: the index is below the group's channel count (the slot may
// be empty), else the channel message.
void RequireSlot(const kvovexalib::dataset::CDataGroup& group, std::uint64_t channelIndex, std::string_view stem);

// The group check, then the buffer check: the slot exists and holds a
// buffer, else the channel message. `channelStem` starts the channel message
// when it is not empty (one export words it differently).
std::shared_ptr<kvovexalib::dataset::CDataBuffer> RequireBuffer(const kvovexalib::dataset::CDataSet& dataSet,
                                                                std::uint64_t groupId, std::uint64_t channelIndex,
                                                                std::string_view stem,
                                                                std::string_view channelStem = {});

}  // namespace kvokvddll
}  // namespace kelvora
