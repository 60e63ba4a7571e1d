/*
 * Checks what processors share apart from their computation: creation from an identifier, links to
 * buffers, cloning and the end of subscriptions, with the slope processor as the example. A
 * connected processor recomputes when its inputs announce changes, so the helpers link five
 * buffers, shape the outputs, and leave Connect to the test. The buffers are shared, which lets a
 * test keep looking at them after the processor is gone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvovexalib/dataset/ChannelLink.h"
#include "kvovexalib/dataset/DataBuffer.h"
#include "kvovexalib/dataset/PhysicalLineAccess.h"
#include "kvovexalib/dataset/ProcessorBase.h"
#include "kvovexalib/dataset/ProcessorSlope.h"

namespace {

using namespace kelvora::kvovexalib::dataset;

const std::string kSlopeGuid = "{AB0B4062-81AF-464B-A7F7-75B11891ACF8}";

std::shared_ptr<CDataBuffer> Buffer(std::uint64_t points = 8, std::uint64_t lines = 2) {
    return std::make_shared<CDataBuffer>(16, points, lines, 0);
}

// A slope processor with its two inputs and three outputs linked.
std::unique_ptr<CProcessorBase> LinkedSlope(std::vector<std::shared_ptr<CDataBuffer>>& buffers) {
    // The buffers are addressed as 0 to 4 from the start of the vector, so it must be empty on
    // entry: 0 and 1 become inputs, 2 to 4 outputs.
    auto processor = CProcessorBase::CreateByGuid(kSlopeGuid, 1);
    for (std::uint64_t i = 0; i < 5; ++i) buffers.push_back(Buffer());
    processor->AddInputLink(CChannelLink(0, 0, buffers[0]));
    processor->AddInputLink(CChannelLink(0, 1, buffers[1]));
    for (std::uint64_t i = 0; i < 3; ++i) processor->AddOutputLink(CChannelLink(1, i, buffers[2 + i]));
    // Comes after the links, since the outputs are shaped through them.
    processor->ResizeOutputs();
    return processor;
}

// Writes x, then the curve whose steep part has slope 1.
void WriteLine(std::vector<std::shared_ptr<CDataBuffer>>& buffers, std::uint64_t line) {
    // x goes first so that it is in place when the curve in input 0 is announced.
    SetLineReal(*buffers[1], line, {0, 1, 2, 3, 4, 5, 6, 7});
    SetLineReal(*buffers[0], line, {0, 0, 0, 1, 2, 3, 4, 5});
}

TEST(ProcessorFactoryTest, CreatesASlopeProcessorByItsExactIdentifier) {
    const auto processor = CProcessorBase::CreateByGuid(kSlopeGuid, 3);
    ASSERT_NE(dynamic_cast<CProcessorSlope*>(processor.get()), nullptr);
    EXPECT_EQ(processor->GetGuid(), kSlopeGuid);
    EXPECT_EQ(processor->GetClassName(), "Slope");
    EXPECT_EQ(processor->GetDisplayName(), "Slope");
    EXPECT_EQ(processor->GetInstanceNumber(), 3u);
    EXPECT_TRUE(processor->Enabled().GetValue());
    EXPECT_EQ(processor->GetInputLinkCount(), 0u);
    EXPECT_EQ(processor->GetOutputLinkCount(), 0u);
    EXPECT_EQ(processor->GetConnectionCount(), 0u);
    EXPECT_EQ(processor->GetSectionName(), "ProcessorSet-{AB0B4062-81AF-464B-A7F7-75B11891ACF8}:3");
    // 18446744073709551614 is 2^64 - 2; it exceeds the signed 64-bit range, so the section name
    // has to be built from the unsigned number.
    EXPECT_EQ(CProcessorBase::CreateByGuid(kSlopeGuid, 18446744073709551614u)->GetSectionName(),
              "ProcessorSet-{AB0B4062-81AF-464B-A7F7-75B11891ACF8}:18446744073709551614");
}

TEST(ProcessorFactoryTest, RefusesIdentifiersItDoesNotHold) {
    // The lookup is by exact text: lower case, missing braces, an empty string and a trailing
    // blank each miss.
    for (const std::string guid : {"{ab0b4062-81af-464b-a7f7-75b11891acf8}", "AB0B4062-81AF-464B-A7F7-75B11891ACF8", "",
                                   "{AB0B4062-81AF-464B-A7F7-75B11891ACF8} "}) {
        SCOPED_TRACE(guid);
        try {
            CProcessorBase::CreateByGuid(guid, 0);
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid map<K, T> key");
        }
    }
}

TEST(ProcessorBaseTest, LinksAreReachedByIndexAndHoldTheirBuffers) {
    auto processor = CProcessorBase::CreateByGuid(kSlopeGuid, 0);
    std::weak_ptr<CDataBuffer> watched;
    {
        auto buffer = Buffer();
        // A weak pointer does not keep the buffer alive, so once the block ends the link is its
        // sole owner, and the buffer expires together with the processor.
        watched = buffer;
        processor->AddInputLink(CChannelLink(4, 2, buffer));
    }
    // A default link counts as an entry, with kNone for both numbers and no buffer.
    processor->AddOutputLink(CChannelLink());
    EXPECT_FALSE(watched.expired());
    EXPECT_EQ(processor->GetInputLink(0).GetGroupId(), 4u);
    EXPECT_EQ(processor->GetInputLink(0).GetChannelIndex(), 2u);
    EXPECT_EQ(processor->GetOutputLink(0).GetGroupId(), CChannelLink::kNone);
    EXPECT_EQ(processor->GetOutputLink(0).GetChannelIndex(), CChannelLink::kNone);
    EXPECT_EQ(processor->GetOutputLink(0).GetLinkedBuffer(), nullptr);
    try {
        processor->GetInputLink(1);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
    }
    EXPECT_THROW(processor->GetOutputLink(1), std::out_of_range);

    processor.reset();
    EXPECT_TRUE(watched.expired());
}

TEST(ProcessorBaseTest, ACloneSharesTheBuffersButNotTheSubscriptions) {
    std::vector<std::shared_ptr<CDataBuffer>> buffers;
    auto processor = LinkedSlope(buffers);
    // A new processor is enabled, so false shows that the clone copies the flag rather than
    // starting afresh.
    processor->Enabled().SetValue(false);
    processor->Connect();
    // Without this the clone's count of 0 would prove nothing.
    ASSERT_GT(processor->GetConnectionCount(), 0u);

    const auto clone = processor->Clone();
    EXPECT_EQ(clone->GetConnectionCount(), 0u);
    EXPECT_EQ(clone->GetInstanceNumber(), 1u);
    EXPECT_EQ(clone->GetDisplayName(), "Slope");
    EXPECT_FALSE(clone->Enabled().GetValue());
    ASSERT_EQ(clone->GetInputLinkCount(), 2u);
    ASSERT_EQ(clone->GetOutputLinkCount(), 3u);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(clone->GetInputLink(i).GetLinkedBuffer(), buffers[i]);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(clone->GetOutputLink(i).GetLinkedBuffer(), buffers[2 + i]);

    // The clone's enabled flag is its own: the original's listener does not hear it.
    int heard = 0;
    auto connection = processor->Enabled().OnValueChanged.connect([&](bool) { ++heard; }, 0, true);
    clone->Enabled().SetValue(true);
    EXPECT_EQ(heard, 0);
    EXPECT_FALSE(processor->Enabled().GetValue());
}

TEST(ProcessorBaseTest, DestroyingAConnectedProcessorEndsItsSubscriptions) {
    std::vector<std::shared_ptr<CDataBuffer>> buffers;
    auto processor = LinkedSlope(buffers);
    processor->Connect();
    WriteLine(buffers, 0);
    // State 3 shows that the subscriptions worked, so the silence after the reset means they
    // ended.
    ASSERT_EQ(buffers[2]->GetLineState(0), 3);

    // The vector still owns the buffers, so they can be written and resized as before; the outputs
    // must keep their two lines and their old states.
    processor.reset();
    WriteLine(buffers, 1);
    buffers[0]->SetAxisUnit(2, "V");
    buffers[0]->Resize(8, 5, 0);
    for (std::size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(buffers[i]->GetLineState(1), 0) << "output " << i - 2;
        EXPECT_EQ(buffers[i]->GetLines(), 2u) << "output " << i - 2;
        EXPECT_EQ(buffers[i]->GetLineState(0), 3) << "output " << i - 2;
    }
}

}  // namespace
