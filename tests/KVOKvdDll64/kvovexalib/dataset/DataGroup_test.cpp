/*
 * Drives a channel group through its public calls and checks the notifications it emits along with
 * the state it is left in. The fixture makes a shared group named "Scan" with two empty slots and
 * 16 save bits, then attaches a recorder that turns each notification into a short string in a
 * common log. Take() hands over the log and empties it, so an expectation covers just what
 * happened since the previous Take(); a bare Take() discards the notices of the set-up steps.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvovexalib/dataset/DataBuffer.h"
#include "kvovexalib/dataset/DataGroup.h"

namespace {

using kelvora::kvovexalib::dataset::CDataBuffer;
using kelvora::kvovexalib::dataset::CDataGroup;
using Events = std::vector<std::string>;

// Returns the message so that a test can compare its exact text. Another exception type is not
// caught here and fails the calling test; the marker string stands for a call that returned
// normally.
std::string OutOfRangeText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "<no out_of_range>";
}

// Records a group's notifications; the log is shared with the slots.
class GroupRecorder {
public:
    explicit GroupRecorder(CDataGroup& group) : events_(std::make_shared<Events>()) {
        // The slots capture this pointer copy and not `this`, so the log stays valid for them even
        // after the recorder, which the fixture destroys before the group, is gone.
        auto events = events_;
        group.OnNameChanged.add_slot([events](const std::string& name) { events->push_back("name " + name); });
        group.OnChannelsChanged.add_slot([events](CDataGroup&) { events->push_back("channels"); });
        // The address comparison proves that the notice carries the group it was registered on; a
        // different source would put "other group " in front and break the comparison. SetLine(2,
        // ...) on a buffer named "Scan" is logged as "line Scan 2".
        group.OnLineChanged.add_slot([events, &group](CDataGroup& source, CDataBuffer& buffer, std::uint64_t line) {
            events->push_back(std::string(&source == &group ? "" : "other group ") + "line " + buffer.GetName() + " " +
                              std::to_string(line));
        });
    }

    Events Take() {
        Events taken;
        // Swaps the contents, not the pointer: the slots hold their own copies of the pointer and
        // must go on writing to this same vector.
        taken.swap(*events_);
        return taken;
    }

private:
    std::shared_ptr<Events> events_;
};

class DataGroupTest : public ::testing::Test {
protected:
    // Has to be owned by a shared_ptr, because connecting a buffer to an unshared group throws
    // std::bad_weak_ptr. It is declared before recorder_, whose initializer dereferences it.
    std::shared_ptr<CDataGroup> group_ = std::make_shared<CDataGroup>(7, "Scan", 2, 16);
    GroupRecorder recorder_{*group_};
};

TEST_F(DataGroupTest, StartsWithItsValuesAndEmptySlots) {
    const auto group = std::make_shared<CDataGroup>(1, "Spectroscopy", 3, 32);
    EXPECT_EQ(group->GetLogicalId(), 1);
    EXPECT_EQ(group->GetName(), "Spectroscopy");
    EXPECT_EQ(group->GetSaveBits(), 32u);
    EXPECT_EQ(group->GetChannelCount(), 3u);
    // Runs to index 3, one past the last of the three slots: reading beyond the end yields null,
    // whereas DeleteChannelBuffer and SetChannelBuffer throw there.
    for (std::uint64_t i = 0; i < 4; ++i) EXPECT_EQ(group->GetChannel(i), nullptr) << i;

    group->SetLogicalId(-5);
    EXPECT_EQ(group->GetLogicalId(), -5);
}

TEST_F(DataGroupTest, SetChannelXYDimensionCreatesANamedBufferBehindNewEmptySlots) {
    const auto first = group_->SetChannelXYDimension(0, 4, 3);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(recorder_.Take(), (Events{"channels"}));

    // Index 5 in a group of two slots grows it to six. Slots 1 to 4 stay null, and the growth and
    // the new buffer together give a single notice.
    const auto fifth = group_->SetChannelXYDimension(5, 8, 2);
    ASSERT_NE(fifth, nullptr);
    EXPECT_EQ(recorder_.Take(), (Events{"channels"}));
    EXPECT_EQ(group_->GetChannelCount(), 6u);
    EXPECT_EQ(group_->GetChannel(0), first);
    for (std::uint64_t i = 1; i < 5; ++i) EXPECT_EQ(group_->GetChannel(i), nullptr) << i;
    EXPECT_EQ(group_->GetChannel(5), fifth);
    EXPECT_EQ(fifth->GetName(), "Scan");
    EXPECT_EQ(fifth->GetSaveBits(), 16u);
    EXPECT_EQ(fifth->GetPoints(), 8u);
    EXPECT_EQ(fifth->GetLines(), 2u);
}

TEST_F(DataGroupTest, SetChannelXYDimensionOnABufferOnlyResizesIt) {
    const auto buffer = group_->SetChannelXYDimension(1, 4, 3);
    buffer->SetSample(2, 1, 99);
    recorder_.Take();

    EXPECT_EQ(group_->SetChannelXYDimension(1, 4, 3), buffer);  // same shape keeps the samples
    std::vector<int> line;
    ASSERT_TRUE(buffer->GetLine(1, line));
    EXPECT_EQ(line[2], 99);

    EXPECT_EQ(group_->SetChannelXYDimension(1, 5, 2), buffer);
    EXPECT_EQ(buffer->GetPoints(), 5u);
    ASSERT_TRUE(buffer->GetLine(1, line));
    EXPECT_EQ(line, std::vector<int>(5, 0));
    EXPECT_EQ(recorder_.Take(), Events{});  // the slot still holds the same buffer
}

TEST_F(DataGroupTest, SetChannelCountEmptiesEverySlotUnlessTheCountIsTheSame) {
    const auto buffer = group_->SetChannelXYDimension(0, 2, 2);
    recorder_.Take();

    // The group already has two slots, so the call changes nothing and announces nothing.
    group_->SetChannelCount(2);
    EXPECT_EQ(group_->GetChannel(0), buffer);
    EXPECT_EQ(recorder_.Take(), Events{});

    // The local `buffer` is a second owner, so the object survives when the group lets go of it.
    std::weak_ptr<CDataBuffer> watch = buffer;
    group_->SetChannelCount(3);  // growing empties too
    EXPECT_EQ(group_->GetChannelCount(), 3u);
    for (std::uint64_t i = 0; i < 3; ++i) EXPECT_EQ(group_->GetChannel(i), nullptr) << i;
    EXPECT_EQ(recorder_.Take(), (Events{"channels"}));
    EXPECT_FALSE(watch.expired());  // still ours here

    group_->SetChannelXYDimension(0, 2, 2);
    group_->SetChannelCount(0);
    EXPECT_EQ(group_->GetChannelCount(), 0u);
    EXPECT_EQ(recorder_.Take(), (Events{"channels", "channels"}));
}

TEST_F(DataGroupTest, SetNameRenamesEveryBufferAndNotifiesOnce) {
    const auto a = group_->SetChannelXYDimension(0, 2, 2);
    // Slot 3 grows the group to four with slots 1 and 2 empty, so renaming has to step over null
    // slots.
    const auto b = group_->SetChannelXYDimension(3, 2, 2);
    recorder_.Take();

    group_->SetName("Scan");
    EXPECT_EQ(recorder_.Take(), Events{});

    group_->SetName("BackwardScan");
    EXPECT_EQ(group_->GetName(), "BackwardScan");
    EXPECT_EQ(a->GetName(), "BackwardScan");
    EXPECT_EQ(b->GetName(), "BackwardScan");
    EXPECT_EQ(recorder_.Take(), (Events{"name BackwardScan"}));

    // An empty name is a real change; its log entry is "name " with nothing after the space.
    group_->SetName("");
    EXPECT_EQ(a->GetName(), "");
    EXPECT_EQ(recorder_.Take(), (Events{"name "}));
}

TEST_F(DataGroupTest, DeleteChannelBufferEmptiesTheSlotAndKeepsTheCount) {
    group_->SetChannelXYDimension(1, 2, 2);
    recorder_.Take();

    EXPECT_TRUE(group_->DeleteChannelBuffer(1));
    EXPECT_TRUE(group_->DeleteChannelBuffer(0));  // already empty: still announced
    EXPECT_EQ(group_->GetChannelCount(), 2u);
    EXPECT_EQ(group_->GetChannel(1), nullptr);
    EXPECT_EQ(recorder_.Take(), (Events{"channels", "channels"}));

    // Index 2 equals the count, the first invalid one. The failed call leaves the count alone and
    // sends no notice.
    EXPECT_EQ(OutOfRangeText([&] { group_->DeleteChannelBuffer(2); }), "invalid vector<T> subscript");
    EXPECT_EQ(group_->GetChannelCount(), 2u);
    EXPECT_EQ(recorder_.Take(), Events{});
}

TEST_F(DataGroupTest, BuffersRelayTheirLinesThroughTheGroup) {
    const auto buffer = group_->SetChannelXYDimension(0, 3, 4);
    recorder_.Take();

    EXPECT_TRUE(buffer->SetLine(2, {1, 2, 3}));
    buffer->SetSample(0, 3, 5);
    EXPECT_EQ(recorder_.Take(), (Events{"line Scan 2", "line Scan 3"}));
}

TEST_F(DataGroupTest, AReleasedBufferStillRelaysWhileTheGroupLives) {
    const auto buffer = group_->SetChannelXYDimension(0, 3, 4);
    // Takes the buffer out of the slot without cutting its connection to the group; the local
    // pointer keeps the buffer alive.
    group_->DeleteChannelBuffer(0);
    recorder_.Take();
    buffer->SetLine(1, {1});
    EXPECT_EQ(recorder_.Take(), (Events{"line Scan 1"}));
}

TEST_F(DataGroupTest, ABufferOutlivingItsGroupNoLongerReachesIt) {
    auto group = std::make_shared<CDataGroup>(0, "G", 1, 32);
    const auto buffer = group->SetChannelXYDimension(0, 3, 4);
    // Shows that the buffer holds no owning reference to its group: dropping the one shared_ptr
    // destroys the group although the buffer lives on.
    std::weak_ptr<CDataGroup> watch = group;
    group.reset();
    ASSERT_TRUE(watch.expired());

    int buffer_lines = 0;
    buffer->OnLineChanged.add_slot([&](CDataBuffer&, std::uint64_t) { ++buffer_lines; });
    EXPECT_TRUE(buffer->SetLine(2, {4, 5}));
    buffer->SetSample(1, 3, 6);
    EXPECT_EQ(buffer_lines, 2);
}

TEST_F(DataGroupTest, TheReadersSlotsTakeBuffersWithoutNotice) {
    const auto buffer = std::make_shared<CDataBuffer>(group_->GetSaveBits(), 2, 2, 0);
    // Stores the buffer as it is: no notice, no connection and no renaming. The name therefore
    // stays empty, which explains the two spaces in "line  1" below.
    group_->SetChannelBuffer(1, buffer);
    EXPECT_EQ(group_->GetChannel(1), buffer);
    EXPECT_EQ(OutOfRangeText([&] { group_->SetChannelBuffer(2, buffer); }), "invalid vector<T> subscript");

    buffer->SetLine(0, {1});  // not connected yet
    group_->ConnectBufferSignals(*buffer);
    buffer->SetLine(1, {1});
    EXPECT_EQ(recorder_.Take(), (Events{"line  1"}));

    // An object on the stack has no shared owner from which a weak reference could be made.
    CDataGroup unshared(0, "G", 0, 32);
    EXPECT_THROW(unshared.ConnectBufferSignals(*buffer), std::bad_weak_ptr);
}

TEST_F(DataGroupTest, TrimChannelsCutsEveryBufferToItsLongestLine) {
    const auto a = group_->SetChannelXYDimension(0, 5, 2);
    const auto b = group_->SetChannelXYDimension(1, 4, 2);
    // Lines of 2 and 3 valid points cut the width from 5 to 3; the other buffer, whose lines were
    // not shortened, keeps its 4.
    a->SetLinePoints(0, 2);
    a->SetLinePoints(1, 3);
    group_->TrimChannels();
    EXPECT_EQ(a->GetPoints(), 3u);
    EXPECT_EQ(b->GetPoints(), 4u);
}

TEST_F(DataGroupTest, SlotsMayCallBackIntoTheGroup) {
    // Every notification is emitted with the group's mutex free.
    std::uint64_t seen_count = 0;
    std::string seen_name;
    // The slot already reads the new count, 4 after a request for index 3, so the growth is
    // complete before the notice goes out.
    group_->OnChannelsChanged.add_slot([&](CDataGroup& g) { seen_count = g.GetChannelCount(); });
    group_->OnNameChanged.add_slot([&](const std::string&) { seen_name = group_->GetName(); });
    // This slot writes to the group instead of reading from it, which also has to work during a
    // line notice.
    group_->OnLineChanged.add_slot([&](CDataGroup& g, CDataBuffer&, std::uint64_t) { g.SetLogicalId(9); });
    const auto buffer = group_->SetChannelXYDimension(3, 2, 2);
    EXPECT_EQ(seen_count, 4u);
    group_->SetName("New");
    EXPECT_EQ(seen_name, "New");
    buffer->SetLine(1, {1});
    EXPECT_EQ(group_->GetLogicalId(), 9);
}

}  // namespace
