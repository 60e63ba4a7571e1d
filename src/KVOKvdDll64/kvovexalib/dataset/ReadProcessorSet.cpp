/*
 * Builds a data set's processors from the configuration and ties their links to channels.
 * ReadProcessorSet works in two passes: it first creates each listed processor by its identifier,
 * then lets each one read its own settings. LinkProcessorSet is a separate step that looks up
 * channels by the ids held in the links, so those ids and the channels must be in place before it
 * runs.
 */
#include "kvovexalib/dataset/ReadProcessorSet.h"

#include <cstdint>
#include <limits>
#include <string>

#include <boost/throw_exception.hpp>

#include "kvovexalib/dataset/ProcessorBase.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {
constexpr const char* kSectionName = "ProcessorSet";
constexpr std::uint64_t kNoInstance = std::numeric_limits<std::uint64_t>::max();
}  // namespace

void ReadProcessorSet(CDataSet::ProcessorSet& processors, kvostdlib::util::CKVOConfig& config,
                      const CFileReadLimits* limits) {
    // Clearing comes first, so a configuration without the section yields an empty set.
    processors.clear();
    auto& ini = config.GetIniContent();
    if (ini.SelectSection(kSectionName)) {
        // Entries select their own sections; this list stays the one read.
        const kvostdlib::util::CKVOKeyToValueList& keys = ini.GetActiveSection();
        const std::int32_t count = keys.GetValueT<std::int32_t>("ProcessorCount", 0);
        // The test for a positive count guards the cast: -1 would turn into a huge unsigned
        // number. A negative count simply skips the loop.
        if (count > 0 && limits != nullptr && !limits->AllowsCount(static_cast<std::uint64_t>(count)))
            BOOST_THROW_EXCEPTION(MakeBadContentException(config, kSectionName, "ProcessorCount",
                                                          limits->DescribeExcess(static_cast<std::uint64_t>(count))));
        for (std::int32_t i = 0; i < count; ++i) {
            const std::string entry = keys.GetValue("Processor" + std::to_string(i), "");
            if (!ini.SelectSection(entry)) continue;
            const auto& entry_keys = ini.GetActiveSection();
            const std::string guid = entry_keys.GetValue("GUID", "");
            const std::uint64_t instance = entry_keys.GetValueT<std::uint64_t>("InstanceNo", kNoInstance);
            // The largest 64-bit value marks a missing number, so an entry that really holds it is
            // skipped too.
            if (guid.empty() || instance == kNoInstance) continue;
            processors.push_back(CProcessorBase::CreateByGuid(guid, instance));
        }
    }
    // All processors exist by now, so a failure here leaves the whole set in place, partly
    // configured.
    for (const auto& processor : processors) processor->ReadFromFile(config, limits);
}

void LinkProcessorSet(CDataSet& dataSet) {
    for (const auto& processor : dataSet.GetProcessorSet()) {
        for (std::size_t i = 0; i < processor->GetInputLinkCount(); ++i) {
            CChannelLink& link = processor->GetInputLink(i);
            link.SetLinkedBuffer(dataSet.GetChannel(link.GetGroupId(), link.GetChannelIndex()));
        }
        for (std::size_t i = 0; i < processor->GetOutputLinkCount(); ++i) {
            CChannelLink& link = processor->GetOutputLink(i);
            link.SetLinkedBuffer(dataSet.GetChannel(link.GetGroupId(), link.GetChannelIndex()));
        }
    }
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
