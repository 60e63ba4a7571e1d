/*
 * Turns a file handle, group id and channel index into the objects an export works on, or throws
 * an error worded for that export. RequireBuffer builds on RequireGroup, and every failed group,
 * slot or buffer check ends in FailExport, which joins the message and throws.
 */
#include "ChannelLookup.h"

#include <stdexcept>
#include <string>

#include <boost/throw_exception.hpp>

#include "FileManager.h"

namespace kelvora {
namespace kvokvddll {

namespace {

// The leading blank separates stem and tail, since FailExport adds none: id 7 ends the message in
// "Index: 7".
constexpr std::string_view kNoGroup = " No group with given index available. Index: ";
constexpr std::string_view kNoChannel = " No channel with given name available. Index: ";

}  // namespace

kvovexalib::dataset::CDataSet& DataSetOf(std::uint64_t fileHandle) {
    return GetFileHandleStruct(fileHandle).data_set;
}

// The recorded throw location is this function for every caller, so only the stem tells which
// export failed.
void FailExport(std::string_view stem, std::string_view tail) {
    std::string message(stem);
    message += tail;
    BOOST_THROW_EXCEPTION(std::runtime_error(message));
}

void FailUnknown(std::string_view stem) {
    FailExport(stem, " Unknown error");
}

std::shared_ptr<kvovexalib::dataset::CDataGroup> RequireGroup(const kvovexalib::dataset::CDataSet& dataSet,
                                                              std::uint64_t groupId, std::string_view stem) {
    auto group = dataSet.GetGroup(groupId);
    if (!group) FailExport(stem, std::string(kNoGroup) + std::to_string(groupId));
    return group;
}

void RequireSlot(const kvovexalib::dataset::CDataGroup& group, std::uint64_t channelIndex, std::string_view stem) {
    // With 3 channels, index 2 passes and 3 fails; an empty group refuses every index.
    if (channelIndex >= group.GetChannelCount())
        FailExport(stem, std::string(kNoChannel) + std::to_string(channelIndex));
}

std::shared_ptr<kvovexalib::dataset::CDataBuffer> RequireBuffer(const kvovexalib::dataset::CDataSet& dataSet,
                                                                std::uint64_t groupId, std::uint64_t channelIndex,
                                                                std::string_view stem, std::string_view channelStem) {
    // A missing group is reported with `stem` even when `channelStem` is given.
    const auto group = RequireGroup(dataSet, groupId, stem);
    auto buffer = group->GetChannel(channelIndex);
    if (!buffer) {
        FailExport(channelStem.empty() ? stem : channelStem, std::string(kNoChannel) + std::to_string(channelIndex));
    }
    return buffer;
}

}  // namespace kvokvddll
}  // namespace kelvora
