/*
 * Exercises a data set made of numbered groups, whose channels hold buffers of sample lines.
 * Samples are stored as integers from -536870912 to 536870911. The set's raw calls use units four
 * times finer, and its real calls map the stored range onto the signal axis. Writes to a buffer
 * travel through its group to the set's signals, provided the relays are connected and the owners
 * still exist. The signal tests log notifications as strings and drain the log between steps, so
 * each comparison depends on the earlier drains.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kvovexalib/dataset/DataSet.h"
#include "kvovexalib/dataset/ProcessorSlope.h"

namespace {

using kelvora::kvovexalib::dataset::CDataBuffer;
using kelvora::kvovexalib::dataset::CDataGroup;
using kelvora::kvovexalib::dataset::CDataSet;
using kelvora::kvovexalib::dataset::CInfoSetItem;
using kelvora::kvovexalib::dataset::CProcessorSlope;
using kelvora::kvovexalib::dataset::LineOpID;
using Events = std::vector<std::string>;

constexpr int kPhysical = CDataSet::kPhysicalValues;
constexpr int kRaw = CDataSet::kRawValues;

// Turns an expected exception into its text, so one comparison checks both that it was thrown and
// what it says. If nothing is thrown, the marker string makes the comparison fail readably. Other
// exception types pass through to the test framework.
std::string DataSetOutOfRangeText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "<no out_of_range>";
}

// Records a set's notifications in a log that may outlive the set.
std::shared_ptr<Events> Record(CDataSet& set) {
    // Each slot copies this shared pointer, so the log stays valid for slots that run while the
    // set is being destroyed, and the test can still read it afterwards.
    auto events = std::make_shared<Events>();
    set.OnGroupsChanged.add_slot([events](CDataSet&) { events->push_back("groups"); });
    set.OnGroupNameChanged.add_slot([events](const std::string& name) { events->push_back("name " + name); });
    set.OnGroupChanged.add_slot(
        [events](CDataSet&, CDataGroup& group) { events->push_back("group " + group.GetName()); });
    set.OnLineChanged.add_slot([events](CDataSet&, CDataGroup& group, CDataBuffer& buffer, std::uint64_t line) {
        events->push_back("line " + group.GetName() + "/" + buffer.GetName() + " " + std::to_string(line));
    });
    return events;
}

Events Take(const std::shared_ptr<Events>& events) {
    Events taken;
    // Swapping with an empty vector hands over the log and clears it in one step, so the next
    // check sees only what happened since this one.
    taken.swap(*events);
    return taken;
}

TEST(DataSetGroupsTest, NewGroupsTakeTheSmallestFreeIdAndTheNextLogicalId) {
    CDataSet set;
    EXPECT_EQ(set.GetGroupCount(), 0u);
    // An empty name asks for the default, "Group" plus the id. The overload without a name does
    // the same. Logical ids come from a separate counter that starts at 256.
    EXPECT_EQ(set.CreateGroup("", 32), 0);
    EXPECT_EQ(set.CreateGroup(32), 1);
    EXPECT_EQ(set.GetGroupName(0), "Group0");
    EXPECT_EQ(set.GetLogicalGroupId(0), 256);
    EXPECT_EQ(set.GetGroupName(1), "Group1");
    EXPECT_EQ(set.GetLogicalGroupId(1), 257);

    EXPECT_EQ(set.CreateGroup("ForwardScan", 16), 2);
    EXPECT_EQ(set.GetGroupName(2), "ForwardScan");
    EXPECT_EQ(set.GetChannelCount(2), 0u);

    // Id 0 becomes free and is reused, but logical ids are not. The three groups so far took 256,
    // 257 and 258, so the replacement gets 259.
    EXPECT_TRUE(set.DeleteGroup(0));
    EXPECT_EQ(set.CreateGroup("", 32), 0);
    EXPECT_EQ(set.GetLogicalGroupId(0), 259);  // the counter never goes back
    EXPECT_EQ(set.GetGroupName(0), "Group0");
    EXPECT_EQ(set.GetAllGroupIds(), (std::vector<int>{0, 1, 2}));

    EXPECT_TRUE(set.DeleteGroup(1));
    EXPECT_EQ(set.GetFreeGroupId(), 1u);
    EXPECT_EQ(set.CreateGroup("Named", 32), 1);
    EXPECT_EQ(set.GetGroupName(1), "Named");

    // Unlike deleting single groups, clearing the whole set restarts the logical counter, so the
    // next group gets 256 again.
    set.DeleteAllGroups();
    EXPECT_EQ(set.GetGroupCount(), 0u);
    EXPECT_EQ(set.CreateGroup("", 32), 0);
    EXPECT_EQ(set.GetLogicalGroupId(0), 256);
}

TEST(DataSetGroupsTest, ConcurrentCreationGivesEveryGroupItsOwnId) {
    CDataSet set;
    constexpr int kThreads = 8;
    constexpr int kPerThread = 100;
    // The outer vector gets its full size before any thread starts, and each thread appends only
    // to its own inner vector. The test therefore needs no lock of its own, and contention falls
    // on CreateGroup.
    std::vector<std::vector<int>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&set, &ids, t] {
            for (int i = 0; i < kPerThread; ++i) ids[t].push_back(set.CreateGroup("", 32));
        });
    }
    // All threads must be joined before the id lists are read, or the reads would race with the
    // appends.
    for (auto& thread : threads) thread.join();

    std::set<int> distinct;
    for (const auto& list : ids) distinct.insert(list.begin(), list.end());
    // 8 threads times 100 groups make 800. With 800 distinct ids, a smallest of 0 and a largest of
    // 799, the ids have no gaps, so picking a free id and inserting the group must act as one
    // step.
    EXPECT_EQ(distinct.size(), 800u);
    EXPECT_EQ(*distinct.begin(), 0);
    EXPECT_EQ(*distinct.rbegin(), 799);
    EXPECT_EQ(set.GetGroupCount(), 800u);
    std::set<int> logical;
    for (int id : set.GetAllGroupIds()) {
        logical.insert(set.GetLogicalGroupId(id));
        EXPECT_EQ(set.GetGroupName(id), "Group" + std::to_string(id));
    }
    EXPECT_EQ(logical.size(), 800u);
}

TEST(DataSetGroupsTest, GetGroupIdComparesExactlyAndTakesTheSmallestId) {
    CDataSet set;
    set.CreateGroup("Scan", 32);
    set.CreateGroup("scan", 32);
    set.CreateGroup("Scan", 32);
    EXPECT_EQ(set.GetGroupId("Scan"), 0);
    EXPECT_EQ(set.GetGroupId("scan"), 1);
    EXPECT_EQ(set.GetGroupId("SCAN"), -1);
    // With id 0 gone, the search falls through to the other exact match at id 2. The group at id 1
    // differs in case and is passed over.
    set.DeleteGroup(0);
    EXPECT_EQ(set.GetGroupId("Scan"), 2);
}

TEST(DataSetGroupsTest, GroupListChangesAreAnnouncedOnlyWhenTheyHappen) {
    CDataSet set;
    const auto events = Record(set);
    // Clearing announces a change even when the set is already empty, whereas deleting a single
    // missing group, as below, announces nothing.
    set.DeleteAllGroups();
    EXPECT_EQ(Take(events), (Events{"groups"}));

    EXPECT_FALSE(set.DeleteGroup(0));
    EXPECT_EQ(Take(events), Events{});

    set.CreateGroup("", 32);
    EXPECT_TRUE(set.DeleteGroup(0));
    EXPECT_EQ(Take(events), (Events{"groups", "groups"}));
}

TEST(DataSetGroupsTest, AMissingGroupGivesEmptyResultsOrAKeyFailure) {
    CDataSet set;
    set.CreateGroup("", 32);
    EXPECT_EQ(set.GetGroup(1), nullptr);
    EXPECT_EQ(set.GetGroupName(1), "");
    EXPECT_EQ(set.GetLogicalGroupId(1), -1);
    EXPECT_EQ(set.GetChannelCount(1), 0u);
    EXPECT_FALSE(set.SetChannelCount(1, 2));
    EXPECT_EQ(set.GetChannel(1, 0), nullptr);
    // Renaming a missing group is silently ignored. The count check after it shows that the lookup
    // does not insert an entry for id 1.
    set.SetGroupName(1, "x");
    EXPECT_EQ(set.GetGroupCount(), 1u);

    // These three calls throw for an unknown group instead of returning an empty result. The whole
    // message is compared, and it is the text that Microsoft's std::map::at gives, so a different
    // lookup or standard library would change it.
    const std::function<void()> checked[] = {
        [&] { set.SetLogicalGroupId(1, 3); },
        [&] { set.DeleteChannelBuffer(1, 0); },
        [&] { set.SetChannelXYDimension(1, 0, 2, 2); },
    };
    for (const auto& call : checked) EXPECT_EQ(DataSetOutOfRangeText(call), "invalid map<K, T> key");

    set.SetLogicalGroupId(0, 3);
    EXPECT_EQ(set.GetLogicalGroupId(0), 3);
}

TEST(DataSetGroupsTest, GroupOperationsReachTheGroupAndItsChannels) {
    CDataSet set;
    set.CreateGroup("G", 8);
    EXPECT_TRUE(set.SetChannelCount(0, 2));
    EXPECT_EQ(set.GetChannelCount(0), 2u);
    EXPECT_EQ(set.GetChannel(0, 0), nullptr);

    // Giving a channel dimensions creates its buffer, which takes the group's save bits, here 8.
    // Channel 0 was only counted, so it has no buffer yet.
    const auto buffer = set.SetChannelXYDimension(0, 1, 4, 3);
    EXPECT_EQ(set.GetChannel(0, 1), buffer);
    EXPECT_EQ(buffer->GetSaveBits(), 8u);
    EXPECT_EQ(set.GetChannel(0, 2), nullptr);

    set.SetGroupName(0, "H");
    // Renaming the group also renames buffers that already exist, even for callers that hold their
    // own pointer.
    EXPECT_EQ(buffer->GetName(), "H");
    EXPECT_TRUE(set.DeleteChannelBuffer(0, 1));
    EXPECT_EQ(set.GetChannel(0, 1), nullptr);
    // The index just past the last channel throws here, while GetChannel returns null for the same
    // index.
    EXPECT_EQ(DataSetOutOfRangeText([&] { set.DeleteChannelBuffer(0, 2); }), "invalid vector<T> subscript");
}

TEST(DataSetGroupsTest, TrimChannelsTrimsEveryGroup) {
    CDataSet set;
    set.CreateGroup("", 32);
    set.CreateGroup("", 32);
    const auto a = set.SetChannelXYDimension(0, 0, 6, 2);
    // Neither group was given channels first. Setting dimensions on channel 2 enlarges the channel
    // list as needed.
    const auto b = set.SetChannelXYDimension(1, 2, 6, 2);
    for (std::uint64_t line = 0; line < 2; ++line) {
        a->SetLinePoints(line, 1);
        b->SetLinePoints(line, 4);
    }
    // Each buffer shrinks to its own valid length: from 6 points to 1 in the first group and to 4
    // in the second. One group's length does not affect the other's.
    set.TrimChannels();
    EXPECT_EQ(a->GetPoints(), 1u);
    EXPECT_EQ(b->GetPoints(), 4u);
}

// A channel of 12 points x 3 lines in group 0, signal axis [0, 1].
class DataSetLinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_.CreateGroup("G", 32);
        buffer_ = set_.SetChannelXYDimension(0, 0, 12, 3);
        // A signal axis of 0 to 1 makes physical values fractions of the full stored range, which
        // keeps the expected numbers below easy to derive.
        buffer_->SetAxisRange(2, 1.0);
    }

    // Reads the buffer directly rather than through the set, so the result holds stored values
    // without processing or the factor of four.
    std::vector<int> Stored(std::uint64_t line) {
        std::vector<int> out;
        EXPECT_TRUE(buffer_->GetLine(line, out));
        return out;
    }

    CDataSet set_;
    std::shared_ptr<CDataBuffer> buffer_;
};

TEST_F(DataSetLinesTest, GetLineRawGivesTheProcessedLineOfTheValidLengthTimesFour) {
    buffer_->SetLine(0, {1, -2, 3, 536870911, -536870912});
    buffer_->SetLinePoints(0, 5);
    // The old content shows that the call replaces the output vector instead of appending to it.
    std::vector<int> out{42};
    EXPECT_TRUE(set_.GetLineRaw(0, 0, 0, LineOpID::Raw, out));
    // The largest stored value gives 536870911 * 4 = 2147483644 and the smallest gives exactly the
    // lowest 32-bit integer, so the scaling cannot overflow. That lowest value is written as a
    // subtraction because 2147483648 does not fit in an int.
    EXPECT_EQ(out, (std::vector<int>{4, -8, 12, 2147483644, -2147483647 - 1}));

    // Eleven samples are stored but only ten are valid. The first difference is (1 - 0) * 4 = 4
    // and the ninth is (45 - 36) * 4 = 36. The tenth repeats the ninth; using the sample past the
    // valid length would give (55 - 45) * 4 = 40.
    buffer_->SetLine(1, {0, 1, 3, 6, 10, 15, 21, 28, 36, 45, 55});
    buffer_->SetLinePoints(1, 10);
    EXPECT_TRUE(set_.GetLineRaw(0, 0, 1, LineOpID::Diff, out));
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[8], 36);
    EXPECT_EQ(out[9], out[8]);

    // A straight-line fit needs four samples: three give three zeros.
    buffer_->SetLine(2, {5, 9, 2});
    buffer_->SetLinePoints(2, 3);
    EXPECT_TRUE(set_.GetLineRaw(0, 0, 2, LineOpID::Plain, out));
    EXPECT_EQ(out, (std::vector<int>{0, 0, 0}));

    // A valid length of zero is a failure that also empties the output, unlike a failed fit, which
    // succeeds with zeros.
    buffer_->SetLinePoints(2, 0);
    EXPECT_FALSE(set_.GetLineRaw(0, 0, 2, LineOpID::Raw, out));
    EXPECT_TRUE(out.empty());

    // A line index equal to the line count throws in the raw call, whereas GetLineReal returns
    // false for it.
    EXPECT_EQ(DataSetOutOfRangeText([&] { set_.GetLineRaw(0, 0, 3, LineOpID::Raw, out); }),
              "invalid vector<T> subscript");
}

TEST_F(DataSetLinesTest, AnUnreadableLineReadsAsZerosRawAndAsNothingReal) {
    buffer_->SetLine(0, {7, 7});
    buffer_->SetLinePoints(0, 13);  // longer than the line
    std::vector<int> raw;
    // The raw call still reports success and sizes its output by the valid length, 13, although
    // the line has 12 points. The real call fails and clears its output.
    EXPECT_TRUE(set_.GetLineRaw(0, 0, 0, LineOpID::Raw, raw));
    EXPECT_EQ(raw, std::vector<int>(13, 0));
    std::vector<double> real{1.0};
    EXPECT_FALSE(set_.GetLineReal(0, 0, 0, LineOpID::Raw, real));
    EXPECT_TRUE(real.empty());
    EXPECT_FALSE(set_.GetLineReal(0, 0, 3, LineOpID::Raw, real));
}

TEST_F(DataSetLinesTest, SetLineDataConvertsByValueKind) {
    // Physical values are scaled over 1073741823 steps from -536870912. For example, 0.25 gives
    // 268435455.75 - 536870912 = -268435456.25, stored as -268435456. Values outside the axis are
    // clamped, and the six points without data read as 0.
    EXPECT_TRUE(set_.SetLineData(0, 0, 0, {0.0, 0.5, 0.25, 1.0, 2.0, -1.0}, kPhysical));
    EXPECT_EQ(Stored(0),
              (std::vector<int>{-536870912, 0, -268435456, 536870911, 536870911, -536870912, 0, 0, 0, 0, 0, 0}));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Raw input is divided by four and rounded down, not toward zero: 7 becomes 1, but -7 becomes
    // -2. Values too large are clamped to the stored range, and NaN is stored as 0.
    EXPECT_TRUE(set_.SetLineData(0, 0, 1, {7, -7, 5, -5, -1, 1e12, -1e12, nan}, kRaw));
    EXPECT_EQ(Stored(1), (std::vector<int>{1, -2, 1, -2, -1, 536870911, -536870912, 0, 0, 0, 0, 0}));

    std::vector<double> real;
    EXPECT_TRUE(set_.GetLineReal(0, 0, 0, LineOpID::Raw, real));
    ASSERT_EQ(real.size(), 12u);
    // Stored 0 reads back as 536870912 / 1073741823, about 4.7e-10 above one half, hence the
    // tolerance. The top stored value maps to exactly 1.
    EXPECT_NEAR(real[1], 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(real[3], 1.0);
}

TEST_F(DataSetLinesTest, SetLineDataRefusesWhatItCannotStore) {
    const auto before = Stored(2);
    // The value kind must be one of the two named constants; 3 and 0 are refused. The checks at
    // the end show that no refused call changes the samples or the line state.
    EXPECT_FALSE(set_.SetLineData(0, 0, 2, {1.0}, 3));
    EXPECT_FALSE(set_.SetLineData(0, 0, 2, {1.0}, 0));
    EXPECT_FALSE(set_.SetLineData(0, 0, 3, {1.0}, kRaw));                       // line = lines
    EXPECT_FALSE(set_.SetLineData(0, 0, 2, std::vector<double>(13, 4), kRaw));  // more than points
    EXPECT_FALSE(set_.SetLineData(0, 1, 2, {1.0}, kRaw));                       // no buffer
    EXPECT_FALSE(set_.SetLineData(1, 0, 2, {1.0}, kRaw));                       // no group
    EXPECT_EQ(Stored(2), before);
    EXPECT_EQ(buffer_->GetLineState(2), 0);
}

TEST_F(DataSetLinesTest, PixelsAreReadFromTheProcessedLine) {
    buffer_->SetLine(0, {3, 5, 8, 13});
    buffer_->SetLinePoints(0, 4);
    int raw = -1;
    EXPECT_TRUE(set_.GetPixelRaw(0, 0, 3, 0, LineOpID::Raw, raw));
    // Pixels get the same factor of four as whole lines: 13 * 4 = 52. With Diff, point 1 gives (8
    // - 5) * 4 = 12.
    EXPECT_EQ(raw, 52);
    EXPECT_TRUE(set_.GetPixelRaw(0, 0, 1, 0, LineOpID::Diff, raw));
    EXPECT_EQ(raw, 12);

    // The reset value shows that a failed raw read leaves the caller's variable untouched.
    raw = -1;
    EXPECT_FALSE(set_.GetPixelRaw(0, 0, 4, 0, LineOpID::Raw, raw));  // point = valid length
    EXPECT_EQ(raw, -1);
    EXPECT_EQ(DataSetOutOfRangeText([&] { set_.GetPixelRaw(0, 0, 0, 3, LineOpID::Raw, raw); }),
              "invalid vector<T> subscript");

    // No processed value exists where the fit cannot run: it reads as 0.
    buffer_->SetLinePoints(0, 3);
    EXPECT_TRUE(set_.GetPixelRaw(0, 0, 1, 0, LineOpID::Plain, raw));
    EXPECT_EQ(raw, 0);

    double real = -1.0;
    buffer_->SetLinePoints(0, 4);
    EXPECT_TRUE(set_.GetPixelReal(0, 0, 3, 0, LineOpID::Raw, real));
    EXPECT_NEAR(real, (13.0 + 536870912.0) / 1073741823.0, 1e-12);
    // At the same point where the raw call fails, the real call succeeds and yields 0.0, so its
    // return value does not tell whether the point was valid.
    EXPECT_TRUE(set_.GetPixelReal(0, 0, 4, 0, LineOpID::Raw, real));
    EXPECT_EQ(real, 0.0);
    EXPECT_EQ(DataSetOutOfRangeText([&] { set_.GetPixelReal(0, 0, 0, 3, LineOpID::Raw, real); }),
              "invalid vector<T> subscript");
    EXPECT_FALSE(set_.GetPixelReal(0, 1, 0, 0, LineOpID::Raw, real));
    EXPECT_FALSE(set_.GetPixelRaw(0, 1, 0, 0, LineOpID::Raw, raw));
}

TEST_F(DataSetLinesTest, SetPixelDataStoresOneConvertedSample) {
    EXPECT_TRUE(set_.SetPixelData(0, 0, 11, 1, 0.5, kPhysical));
    EXPECT_TRUE(set_.SetPixelData(0, 0, 0, 1, -7, kRaw));
    const auto line = Stored(1);
    EXPECT_EQ(line[11], 0);
    EXPECT_EQ(line[0], -2);
    // Writing a single sample also makes its line the current one.
    EXPECT_EQ(buffer_->GetCurrentLine(), 1u);

    EXPECT_FALSE(set_.SetPixelData(0, 0, 12, 1, 4, kRaw));  // point = points
    EXPECT_FALSE(set_.SetPixelData(0, 0, 1, 1, 4, 3));
    EXPECT_EQ(Stored(1)[1], 0);
    // A line index past the end throws here, while SetLineData returns false for the same index.
    EXPECT_EQ(DataSetOutOfRangeText([&] { set_.SetPixelData(0, 0, 0, 3, 4, kRaw); }), "invalid vector<T> subscript");
    EXPECT_FALSE(set_.SetPixelData(0, 5, 0, 0, 4, kRaw));
}

TEST(DataSetRelayTest, ALineWrittenIntoAGroupsBufferReachesTheSetLast) {
    // The set is held by pointer so that it can be destroyed mid-test, to see what its destructor
    // announces.
    auto set = std::make_unique<CDataSet>();
    const auto set_events = Record(*set);
    set->CreateGroup("G", 32);
    const auto group = set->GetGroup(0);
    group->SetChannelCount(1);

    // A buffer whose own observer comes before the group's relay: the group's
    // and the set's notifications follow the buffer's. (Among themselves they
    // run in connection order, and the set's relay is connected first.)
    const auto buffer = std::make_shared<CDataBuffer>(32, 4, 2, 0);
    auto order = std::make_shared<Events>();
    buffer->OnLineChanged.add_slot([order](CDataBuffer&, std::uint64_t) { order->push_back("buffer"); });
    group->SetChannelBuffer(0, buffer);
    group->ConnectBufferSignals(*buffer);
    group->OnLineChanged.add_slot([order](CDataGroup&, CDataBuffer&, std::uint64_t) { order->push_back("group"); });
    CDataSet* seen_set = nullptr;
    CDataGroup* seen_group = nullptr;
    CDataBuffer* seen_buffer = nullptr;
    set->OnLineChanged.add_slot([&, order](CDataSet& s, CDataGroup& g, CDataBuffer& b, std::uint64_t) {
        order->push_back("set");
        seen_set = &s;
        seen_group = &g;
        seen_buffer = &b;
    });
    // Discards the notifications caused by the setup, so the next comparison covers only the line
    // write.
    Take(set_events);

    buffer->SetLine(1, {1, 2});
    ASSERT_EQ(order->size(), 3u);
    EXPECT_EQ(order->front(), "buffer");
    // Counting instead of comparing the whole sequence leaves the order of group and set open. A
    // count of one also rules out a doubled relay after storing and connecting the buffer.
    EXPECT_EQ(std::count(order->begin(), order->end(), "group"), 1);
    EXPECT_EQ(std::count(order->begin(), order->end(), "set"), 1);
    EXPECT_EQ(seen_set, set.get());
    EXPECT_EQ(seen_group, group.get());
    EXPECT_EQ(seen_buffer, buffer.get());
    EXPECT_EQ(Take(set_events), (Events{"line G/ 1"}));

    // The group's other notifications come through as well.
    const auto created = set->SetChannelXYDimension(0, 1, 3, 3);
    created->SetLine(2, {9});
    set->SetGroupName(0, "H");
    set->SetChannelCount(0, 5);
    // Renaming yields only a name event, while new dimensions and a new channel count each yield a
    // group event. The buffer created by the set is named after its group, hence "G/G".
    EXPECT_EQ(Take(set_events), (Events{"group G", "line G/G 2", "name H", "group H"}));

    // Destroying a set that still has groups announces the group list once more, so slots can run
    // during destruction.
    set.reset();
    EXPECT_EQ(Take(set_events), (Events{"groups"}));
}

TEST(DataSetRelayTest, GroupsStoredByTheReaderHaveNoRelays) {
    CDataSet set;
    const auto events = Record(set);
    auto group = std::make_shared<CDataGroup>(1, "Spectroscopy", 1, 32);
    // Storing a group directly connects nothing and announces nothing. The later writes and the
    // rename therefore leave the log empty.
    set.StoreGroup(3, group);
    EXPECT_EQ(set.GetGroupName(3), "Spectroscopy");
    EXPECT_EQ(set.GetFreeGroupId(), 0u);
    const auto buffer = group->SetChannelXYDimension(0, 2, 2);
    buffer->SetLine(1, {1});
    group->SetName("Other");
    EXPECT_EQ(Take(events), Events{});

    // Storing under a used id replaces the group there.
    set.StoreGroup(3, std::make_shared<CDataGroup>(0, "ForwardScan", 0, 32));
    EXPECT_EQ(set.GetGroupName(3), "ForwardScan");
    EXPECT_EQ(set.GetGroupCount(), 1u);
    // Stored groups do not advance the logical counter, but each call to NextLogicalGroupId uses
    // up a value. After 256 and 257, the new group gets 258.
    EXPECT_EQ(set.NextLogicalGroupId(), 256);
    EXPECT_EQ(set.NextLogicalGroupId(), 257);
    EXPECT_EQ(set.CreateGroup("", 32), 0);
    EXPECT_EQ(set.GetLogicalGroupId(0), 258);
}

TEST(DataSetRelayTest, BuffersAndGroupsOutlivingTheirOwnersStaySilent) {
    std::shared_ptr<CDataBuffer> buffer;
    std::shared_ptr<CDataGroup> survivor;
    auto set = std::make_unique<CDataSet>();
    const auto events = Record(*set);
    set->CreateGroup("A", 32);
    set->CreateGroup("B", 32);
    buffer = set->SetChannelXYDimension(0, 0, 2, 2);
    survivor = set->GetGroup(1);
    const auto survivor_buffer = set->SetChannelXYDimension(1, 0, 2, 2);

    EXPECT_TRUE(set->DeleteGroup(0));  // the buffer outlives its group
    // Drops the event of the deletion itself, so that anything logged afterwards could only come
    // from a relay left on the surviving buffer. Such a relay would refer to a group that is gone.
    Take(events);
    EXPECT_TRUE(buffer->SetLine(1, {1}));
    buffer->SetSample(0, 0, 2);
    EXPECT_EQ(Take(events), Events{});

    // The test's own pointers keep the group and its buffer alive. Their changes must still
    // succeed, but must no longer reach the destroyed set.
    set.reset();  // the group outlives its set
    Take(events);
    EXPECT_TRUE(survivor_buffer->SetLine(1, {1}));
    survivor->SetName("C");
    survivor->SetChannelCount(3);
    EXPECT_EQ(Take(events), Events{});
}

TEST(DataSetRelayTest, SlotsMayCallBackIntoTheSet) {
    CDataSet set;
    std::uint64_t groups_seen = 0;
    std::string name_seen;
    set.OnGroupsChanged.add_slot([&](CDataSet& s) { groups_seen = s.GetGroupCount(); });
    set.OnGroupChanged.add_slot([&](CDataSet& s, CDataGroup&) { name_seen = s.GetGroupName(0); });
    // This slot changes the set while a line notification is running, which in turn raises a group
    // list notification. Holding a non-recursive lock across the signal call would deadlock here.
    set.OnLineChanged.add_slot([&](CDataSet& s, CDataGroup&, CDataBuffer&, std::uint64_t) { s.CreateGroup("", 32); });
    set.CreateGroup("G", 32);
    // The slot already counts the new group, so the notification comes after the insertion.
    EXPECT_EQ(groups_seen, 1u);
    const auto buffer = set.SetChannelXYDimension(0, 0, 2, 2);
    EXPECT_EQ(name_seen, "G");
    buffer->SetLine(1, {1});
    EXPECT_EQ(set.GetGroupCount(), 2u);
    EXPECT_EQ(groups_seen, 2u);
}

TEST(DataSetMembersTest, TheSetOwnsItsInfoSetsViewSetAndProcessors) {
    // Counts destructor calls through a pointer to a variable outside the set's scope, so the
    // total can be read once the set is gone.
    struct CountingProcessor : CProcessorSlope {
        explicit CountingProcessor(int* destroyed) : CProcessorSlope(0), destroyed_(destroyed) {}
        ~CountingProcessor() override { ++*destroyed_; }
        int* destroyed_;
    };
    int destroyed = 0;
    {
        CDataSet set;
        EXPECT_EQ(set.GetInfoSet().GetGroupCount(), 0u);
        EXPECT_EQ(set.GetMetaInfoSet().GetGroupCount(), 0u);
        EXPECT_EQ(set.GetViewSet().GetViewWidth(), 0);
        EXPECT_EQ(set.GetViewSet().GetViewHeight(), 0);
        EXPECT_TRUE(set.GetProcessorSet().empty());

        set.GetInfoSet().SelectCreateGroup("Scan", -1);
        set.GetMetaInfoSet().AppendGroup(CInfoSetItem::CreateGroupItem("Calibration"));
        EXPECT_EQ(set.GetInfoSet().GetGroupCount(), 1u);
        EXPECT_EQ(set.GetMetaInfoSet().GetGroupName(0), "Calibration");
        set.GetProcessorSet().push_back(std::make_unique<CountingProcessor>(&destroyed));
        set.GetProcessorSet().push_back(std::make_unique<CountingProcessor>(&destroyed));
    }
    EXPECT_EQ(destroyed, 2);
}

}  // namespace
