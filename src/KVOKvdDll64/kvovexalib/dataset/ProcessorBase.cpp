#include "kvovexalib/dataset/ProcessorBase.h"

#include <boost/exception/diagnostic_information.hpp>

#include "kvostdlib/util/Log.h"
#include "tolvo/crt_texts.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

using kvostdlib::util::CSciBoolProperty;
using kvostdlib::util::CSciPropertyElementValue;

CProcessorBase::CProcessorBase(std::uint64_t instanceNumber)
    : instance_number_(instanceNumber), enabled_(CSciPropertyElementValue<bool>(true)) {}

CProcessorBase::CProcessorBase(const CProcessorBase& other)
    : instance_number_(other.instance_number_),
      enabled_(other.enabled_),
      inputs_(other.inputs_),
      outputs_(other.outputs_),
      display_name_(other.display_name_) {}

CProcessorBase::~CProcessorBase() {
    display_name_.clear();
    connections_.clear();
}

std::string CProcessorBase::GetSectionName() const {
    return "ProcessorSet-" + GetGuid() + ":" + std::to_string(instance_number_);
}

CChannelLink& CProcessorBase::GetInputLink(std::size_t index) {
    return tolvo::crt::vector_at(inputs_, index);
}

const CChannelLink& CProcessorBase::GetInputLink(std::size_t index) const {
    return tolvo::crt::vector_at(inputs_, index);
}

CChannelLink& CProcessorBase::GetOutputLink(std::size_t index) {
    return tolvo::crt::vector_at(outputs_, index);
}

const CChannelLink& CProcessorBase::GetOutputLink(std::size_t index) const {
    return tolvo::crt::vector_at(outputs_, index);
}

void CProcessorBase::ResizeOutputToInput0(std::size_t output, std::uint64_t points) {
    if (output >= outputs_.size() || inputs_.empty()) return;
    const std::shared_ptr<CDataBuffer> target = outputs_[output].GetLinkedBuffer();
    const std::shared_ptr<CDataBuffer> source = inputs_[0].GetLinkedBuffer();
    if (!target || !source) return;
    target->Resize(points, source->GetLines(), 0);
}

void CProcessorBase::RunGuarded(const std::function<void()>& work) const noexcept {
    try {
        work();
    } catch (...) {
        try {
            KVO_LOG_RECORD(GetClassName(), kvostdlib::util::log::error,
                           boost::current_exception_diagnostic_information());
        } catch (...) {
            // Out of memory while reporting: the failure stays unreported
            // rather than reaching the writer of the input.
        }
    }
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
