#pragma once

// Base of the processing nodes attached to a file's channels (slope, maximum
// adhesion, indentation). A processor reads its input channels, computes
// derived curves and writes them into its output channels; a data set owns
// its processors through this base and destroys them with itself.
//
// Life of a processor: the factory creates it by class identifier, the
// header reader configures it from its section and links its channel links
// to the data set's buffers. Nothing in the library connects it: it computes
// only once a host calls `Connect`, after which every subscribed change of an
// input buffer recomputes the outputs on the thread that made the change.
//
// Failures inside those subscriptions must not reach whoever changed the
// input (a writer of a channel cannot know which processors listen), so each
// slot a processor installs runs its work through `RunGuarded`, which turns
// any exception into one library-log record on the channel of the class name
// (severity error). Processing, resetting and shaping test every link they
// use and do nothing while one has no buffer. A direct call with fewer links
// than the class needs still fails with "invalid vector<T> subscript".
//
// Apart from the enabled flag, which has its own lock, a processor is used by
// one thread at a time: the one reading the file or the one changing its
// inputs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kvostdlib/util/KVOConfig.h"
#include "kvostdlib/util/SciPropertyBase.h"
#include "kvovexalib/dataset/ChannelLink.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

class CFileReadLimits;

class CProcessorBase {
public:
    explicit CProcessorBase(std::uint64_t instanceNumber);
    CProcessorBase& operator=(const CProcessorBase&) = delete;
    // Clears the display name, ends every subscription, then releases the
    // links (and with them possibly the buffers).
    virtual ~CProcessorBase();

    // A new processor of the class whose identifier is given exactly
    // ("{AB0B4062-81AF-464B-A7F7-75B11891ACF8}" for slope), with the instance
    // number. An unknown identifier throws std::out_of_range
    // "invalid map<K, T> key". Safe to call from several threads.
    static std::unique_ptr<CProcessorBase> CreateByGuid(const std::string& guid, std::uint64_t instanceNumber);

    // A copy sharing the links' buffers, without subscriptions.
    virtual std::unique_ptr<CProcessorBase> Clone() const = 0;
    virtual std::string GetGuid() const = 0;
    virtual std::string GetClassName() const = 0;
    // Subscribes to the linked input buffers; every connection is kept until
    // the processor is destroyed.
    virtual void Connect() = 0;
    // A hook after Connect; no processor uses it.
    virtual void PostConnect() = 0;
    // Gives the linked outputs the shape the computation needs.
    virtual void ResizeOutputs() = 0;
    // Names the outputs' signal axes and sets their units.
    virtual void UpdateOutputAxes() = 0;
    // A constant of the class that nothing in the library reads.
    virtual bool OutputAxesFlag() const = 0;
    // The class's own settings from, and into, the processor's section.
    virtual void ReadProperties(kvostdlib::util::CKVOConfig& config) = 0;
    virtual void WriteProperties(kvostdlib::util::CKVOConfig& config) const = 0;
    // Each class adds Calculate(line, ignored, mode), which recomputes one
    // line of the outputs.

    // "ProcessorSet-", the class identifier, ":" and the instance number.
    std::string GetSectionName() const;

    // Configures the processor from its section, when the header has one:
    //   DisplayName             default: the current name
    //   Enabled                 a parameter text (B[1]*[]); enabled when its
    //                           number is not 0; default: the current state
    //   the class's own keys    ReadProperties
    //   InputCount, Input<i>Group, Input<i>Channel     the input links
    //   OutputCount, Output<i>Group, Output<i>Channel  the output links
    // The links are replaced by unlinked ones naming the given channels
    // (2^64 - 1 for a missing number). Without the section nothing changes.
    // An Enabled text that is no parameter text fails with
    // std::runtime_error "Error in string format, can't convert.", and a
    // link count beyond `limits` (may be null: no limit) with
    // CKVOFileBadContentException.
    void ReadFromFile(kvostdlib::util::CKVOConfig& config, const CFileReadLimits* limits = nullptr);
    std::string GetDisplayName() const { return display_name_; }
    std::uint64_t GetInstanceNumber() const { return instance_number_; }

    // Whether the processor computes (initially true).
    kvostdlib::util::CSciBoolProperty& Enabled() { return enabled_; }
    const kvostdlib::util::CSciBoolProperty& Enabled() const { return enabled_; }

    // Links by index; an index beyond the list throws std::out_of_range
    // "invalid vector<T> subscript".
    std::size_t GetInputLinkCount() const { return inputs_.size(); }
    std::size_t GetOutputLinkCount() const { return outputs_.size(); }
    CChannelLink& GetInputLink(std::size_t index);
    const CChannelLink& GetInputLink(std::size_t index) const;
    CChannelLink& GetOutputLink(std::size_t index);
    const CChannelLink& GetOutputLink(std::size_t index) const;
    void AddInputLink(CChannelLink link) { inputs_.push_back(std::move(link)); }
    void AddOutputLink(CChannelLink link) { outputs_.push_back(std::move(link)); }

    std::size_t GetConnectionCount() const { return connections_.size(); }

protected:
    // Same instance number, enabled value, links and display name; a new
    // enabled property without listeners and no connections.
    CProcessorBase(const CProcessorBase& other);

    void SetDisplayName(const std::string& name) { display_name_ = name; }
    void AddConnection(tolvo::sigslot_connection connection) { connections_.push_back(std::move(connection)); }

    // The link's buffer, possibly empty; a missing link throws
    // "invalid vector<T> subscript".
    std::shared_ptr<CDataBuffer> InputBuffer(std::size_t index) const { return GetInputLink(index).GetLinkedBuffer(); }
    std::shared_ptr<CDataBuffer> OutputBuffer(std::size_t index) const {
        return GetOutputLink(index).GetLinkedBuffer();
    }

    // Resizes output `output` (fill 0) to `points` per line and to input 0's
    // number of lines; nothing happens unless that output and input 0 exist
    // and are linked.
    void ResizeOutputToInput0(std::size_t output, std::uint64_t points);

    // Runs a subscription's work; whatever it throws becomes one log record
    // (channel: the class name, severity error, message: the exception's
    // diagnostic report) and goes no further.
    void RunGuarded(const std::function<void()>& work) const noexcept;

private:
    std::uint64_t instance_number_;
    kvostdlib::util::CSciBoolProperty enabled_;
    std::vector<CChannelLink> inputs_;
    std::vector<CChannelLink> outputs_;
    // Declared after the links and before the name, so that the destructor
    // ends the subscriptions before it releases the buffers.
    std::vector<tolvo::sigslot_connection> connections_;
    std::string display_name_;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
