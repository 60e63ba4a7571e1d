// The processor factory: class identifier to creator.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "kvovexalib/dataset/ProcessorBase.h"
#include "kvovexalib/dataset/ProcessorIndentation.h"
#include "kvovexalib/dataset/ProcessorMaxAdhesion.h"
#include "kvovexalib/dataset/ProcessorSlope.h"
#include "tolvo/crt_texts.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

using ProcessorCreator = std::function<std::unique_ptr<CProcessorBase>(std::uint64_t)>;

template <class Processor>
std::unique_ptr<CProcessorBase> Create(std::uint64_t instanceNumber) {
    return std::make_unique<Processor>(instanceNumber);
}

}  // namespace

std::unique_ptr<CProcessorBase> CProcessorBase::CreateByGuid(const std::string& guid, std::uint64_t instanceNumber) {
    // Built once, thread-safely, on the first call; only read afterwards.
    // Identifiers compare exactly: a header that spells one in lower case
    // names no processor.
    static const std::map<std::string, ProcessorCreator> creators{
        {CProcessorSlope::kGuid, Create<CProcessorSlope>},
        {CProcessorMaxAdhesion::kGuid, Create<CProcessorMaxAdhesion>},
        {CProcessorIndentation::kGuid, Create<CProcessorIndentation>},
    };
    return tolvo::crt::map_at(creators, guid)(instanceNumber);
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
