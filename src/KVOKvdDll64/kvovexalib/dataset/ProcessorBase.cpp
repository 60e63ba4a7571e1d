/*
 * Holds what the processors have in common: identity, enabled flag, channel links, subscriptions
 * and the handling of failures inside them. ReadFromFile fills the object from the section that
 * GetSectionName names and builds both link lists through ReadLinks. The links it creates name
 * channels but have no buffer yet, so they must be linked before a computation can use them.
 * Derived classes supply the identifier, the class name and their own settings through virtual
 * calls.
 */
#include "kvovexalib/dataset/ProcessorBase.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/throw_exception.hpp>

#include "kvostdlib/util/Log.h"
#include "kvovexalib/dataset/FileReadLimits.h"
#include "kvovexalib/fx/ParfileText.h"
#include "tolvo/crt_texts.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

using kvostdlib::util::CSciBoolProperty;
using kvostdlib::util::CSciPropertyElementValue;

CProcessorBase::CProcessorBase(std::uint64_t instanceNumber)
    : instance_number_(instanceNumber), enabled_(CSciPropertyElementValue<bool>(true)) {}

// connections_ is left out on purpose: the slots belong to the source object, so a copy starts
// unsubscribed and needs its own Connect.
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

// GetGuid is pure virtual in this class, so this must not be called while the base is being
// constructed or destroyed.
std::string CProcessorBase::GetSectionName() const {
    return "ProcessorSet-" + GetGuid() + ":" + std::to_string(instance_number_);
}

namespace {

// The links named by "<prefix>Count" and "<prefix><i>Group"/"<prefix><i>Channel".
std::vector<CChannelLink> ReadLinks(const kvostdlib::util::CKVOConfig& config, const std::string& section,
                                    const kvostdlib::util::CKVOKeyToValueList& keys, const std::string& prefix,
                                    const CFileReadLimits* limits) {
    std::vector<CChannelLink> links;
    const std::uint64_t count = keys.GetValueT<std::uint64_t>(prefix + "Count", 0);
    // The count comes from the file and drives the loop below, so it is checked before the first
    // link is allocated.
    if (limits != nullptr && !limits->AllowsCount(count))
        BOOST_THROW_EXCEPTION(
            MakeBadContentException(config, section, prefix + "Count", limits->DescribeExcess(count)));
    for (std::uint64_t i = 0; i < count; ++i) {
        // With prefix "Input" and a count of 2 the keys are Input0Group, Input0Channel,
        // Input1Group and Input1Channel.
        const std::string key = prefix + std::to_string(i);
        links.emplace_back(keys.GetValueT<std::uint64_t>(key + "Group", CChannelLink::kNone),
                           keys.GetValueT<std::uint64_t>(key + "Channel", CChannelLink::kNone));
    }
    return links;
}

}  // namespace

void CProcessorBase::ReadFromFile(kvostdlib::util::CKVOConfig& config, const CFileReadLimits* limits) {
    auto& ini = config.GetIniContent();
    // Selected only when present: reading a header never adds sections to it.
    if (!ini.SelectSection(GetSectionName())) return;
    // ReadProperties may select other sections; this list stays the one read.
    const kvostdlib::util::CKVOKeyToValueList& keys = ini.GetActiveSection();

    display_name_ = keys.GetValue("DisplayName", display_name_);
    // The current state is written out as parameter text to serve as the default, so a missing key
    // goes through the same parsing and leaves the flag as it was.
    const std::string enabled = keys.GetValue("Enabled", fx::ToParfileString(enabled_.GetValue(), ""));
    enabled_.SetValue(fx::ReadParfileValue<int>(enabled) != 0);
    ReadProperties(config);

    // Both lists are emptied before either is read: if the input count is refused, no old links
    // remain, and if the output count is refused, the new inputs stay without outputs.
    inputs_.clear();
    outputs_.clear();
    inputs_ = ReadLinks(config, GetSectionName(), keys, "Input", limits);
    outputs_ = ReadLinks(config, GetSectionName(), keys, "Output", limits);
}

// The reference points into the vector, so adding an input link or reading the section again can
// invalidate it.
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

// The points per line come from the caller because a derived curve may be shorter than its input,
// while the line count has to match input 0.
void CProcessorBase::ResizeOutputToInput0(std::size_t output, std::uint64_t points) {
    if (output >= outputs_.size() || inputs_.empty()) return;
    const std::shared_ptr<CDataBuffer> target = outputs_[output].GetLinkedBuffer();
    const std::shared_ptr<CDataBuffer> source = inputs_[0].GetLinkedBuffer();
    if (!target || !source) return;
    target->Resize(points, source->GetLines(), 0);
}

// Since this is noexcept, an exception leaving it would end the process; the logging in the
// handler can throw too and therefore has its own try block.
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
