/*
 * Reads processors from INI text and checks the objects that come out. A [ProcessorSet] section
 * counts and names entry sections, an entry's GUID and InstanceNo choose the class and instance,
 * and a section named from both then supplies display name, enabled state, settings and links.
 * Reading only stores group and channel numbers in the links; LinkProcessorSet is the later step
 * that turns them into buffers of the CDataSet. Some tests call ReadFromFile on a single processor
 * to look at that part alone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvostdlib/util/KVOConfig.h"
#include "kvovexalib/dataset/DataSet.h"
#include "kvovexalib/dataset/ProcessorIndentation.h"
#include "kvovexalib/dataset/ProcessorMaxAdhesion.h"
#include "kvovexalib/dataset/ProcessorSlope.h"
#include "kvovexalib/dataset/ReadProcessorSet.h"

namespace {

using kelvora::kvostdlib::util::CKVOConfig;
using namespace kelvora::kvovexalib::dataset;

// The factory finds a class by this exact text, braces and upper case included.
const std::string kSlope = "{AB0B4062-81AF-464B-A7F7-75B11891ACF8}";
const std::string kMaxAdhesion = "{1220F4A8-053A-494D-B28C-3635059D1530}";
const std::string kIndentation = "{138707ED-FD93-4E28-B2B0-C5DA628CB815}";
// Stands in a link for a group or channel whose key is absent or is not a number.
constexpr std::uint64_t kNone = CChannelLink::kNone;

// The flag stays false for the whole call, so the parse is not cancelled.
void Parse(CKVOConfig& config, const std::string& ini) {
    const std::atomic<bool> no_cancel{false};
    config.GetIniContent().Parse(ini, no_cancel);
}

// Builds the section that a ProcessorN key points to. Entry("P0", kSlope, "0") gives a [P0] header
// followed by the GUID and InstanceNo=0 lines.
std::string Entry(const std::string& name, const std::string& guid, const std::string& instance) {
    return "[" + name + "]\nGUID=" + guid + "\nInstanceNo=" + instance + "\n";
}

TEST(ReadProcessorSetTest, WithoutSectionOrCountThereAreNoProcessors) {
    // The first text has no [ProcessorSet] at all. The second has a complete entry but no
    // ProcessorCount, so Processor0 is not looked at.
    for (const std::string& ini :
         {std::string("[DataSet]\nVersion=2\n"), "[ProcessorSet]\nProcessor0=P0\n" + Entry("P0", kSlope, "0")}) {
        SCOPED_TRACE(ini);
        CKVOConfig config;
        Parse(config, ini);
        CDataSet::ProcessorSet processors;
        // Puts a processor in beforehand, so the empty result shows that a read discards the old
        // contents even when it finds nothing to add.
        processors.push_back(std::make_unique<CProcessorSlope>(9));
        ReadProcessorSet(processors, config);
        EXPECT_TRUE(processors.empty());
        // Reading adds no sections to the header.
        EXPECT_EQ(config.GetIniContent().FindSection("ProcessorSet-" + kSlope + ":0"), nullptr);
    }
}

// The count of 7 covers indices 0 to 6. Index 2 names a missing section, 3 lacks InstanceNo, 4
// lacks GUID and 5 has no key, so only 0, 1 and 6 give processors, and a gap does not end the
// loop.
TEST(ReadProcessorSetTest, MakesTheProcessorsOfCompleteEntriesInFileOrder) {
    CKVOConfig config;
    Parse(config,
          "[ProcessorSet]\nProcessorCount=7\nProcessor0=P0\nProcessor1=P1\nProcessor2=NoSuchSection\n"
          "Processor3=P3\nProcessor4=P4\nProcessor6=P6\n" +
              Entry("P0", kIndentation, "5") + Entry("P1", kSlope, "0") + "[P3]\nGUID=" + kMaxAdhesion + "\n" +
              "[P4]\nInstanceNo=1\n" + Entry("P6", kMaxAdhesion, "2"));
    CDataSet::ProcessorSet processors;
    ReadProcessorSet(processors, config);
    ASSERT_EQ(processors.size(), 3u);
    // The pointer cast gives null for a different class, so this checks which class the GUID
    // selected.
    EXPECT_NE(dynamic_cast<CProcessorIndentation*>(processors[0].get()), nullptr);
    EXPECT_EQ(processors[0]->GetInstanceNumber(), 5u);
    EXPECT_NE(dynamic_cast<CProcessorSlope*>(processors[1].get()), nullptr);
    EXPECT_EQ(processors[1]->GetInstanceNumber(), 0u);
    EXPECT_NE(dynamic_cast<CProcessorMaxAdhesion*>(processors[2].get()), nullptr);
    EXPECT_EQ(processors[2]->GetInstanceNumber(), 2u);
    // Without sections of their own they stay as the factory made them.
    for (const auto& processor : processors) {
        // The display name falls back to the class name when no section supplies one.
        EXPECT_EQ(processor->GetDisplayName(), processor->GetClassName());
        EXPECT_TRUE(processor->Enabled().GetValue());
        EXPECT_EQ(processor->GetInputLinkCount(), 0u);
        EXPECT_EQ(processor->GetOutputLinkCount(), 0u);
    }
}

TEST(ReadProcessorSetTest, AnIdentifierTheFactoryDoesNotHoldFailsTheRead) {
    std::string lower = kSlope;
    // The cast to unsigned char is needed because tolower is undefined for negative char values
    // other than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    CKVOConfig config;
    // P0 is valid, so the exception comes from P1, whose GUID differs from it only in case. An
    // unknown GUID is an error, unlike an incomplete entry, which is skipped.
    Parse(config, "[ProcessorSet]\nProcessorCount=2\nProcessor0=P0\nProcessor1=P1\n" + Entry("P0", kSlope, "0") +
                      Entry("P1", lower, "1"));
    CDataSet::ProcessorSet processors;
    try {
        ReadProcessorSet(processors, config);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid map<K, T> key");
    }
}

TEST(ReadProcessorSetTest, ReadsNameStateSettingsAndLinksFromTheProcessorsSection) {
    CKVOConfig config;
    // The section name joins the GUID and the instance number with a colon, so InstanceNo=3 has to
    // match the ":3" here, or the settings would not be found.
    Parse(config, "[ProcessorSet]\nProcessorCount=1\nProcessor0=P0\n" + Entry("P0", kSlope, "3") + "[ProcessorSet-" +
                      kSlope +
                      ":3]\nDisplayName=Contact slope\nEnabled=B[0]*[%]\nRangeMin=D[20]*[%]\n"
                      "InputCount=2\nInput0Group=1\nInput0Channel=4\nInput1Channel=2\n"
                      "OutputCount=3\nOutput0Group=2\nOutput0Channel=0\nOutput2Group=7\nOutput2Channel=x\n");
    CDataSet::ProcessorSet processors;
    ReadProcessorSet(processors, config);
    ASSERT_EQ(processors.size(), 1u);
    // A reference cast throws on a wrong class, so the lines below can rely on having a slope
    // processor.
    auto& slope = dynamic_cast<CProcessorSlope&>(*processors[0]);
    EXPECT_EQ(slope.GetDisplayName(), "Contact slope");
    EXPECT_FALSE(slope.Enabled().GetValue());
    EXPECT_EQ(slope.RangeMin().GetValue(), 20.0);
    // The section has no RangeMax key, so the value from construction remains.
    EXPECT_EQ(slope.RangeMax().GetValue(), 90.0);

    struct Expected {
        std::uint64_t group;
        std::uint64_t channel;
    };
    // Input1 has no group key, so only its channel is known.
    const std::vector<Expected> inputs = {{1, 4}, {kNone, 2}};
    // OutputCount alone fixes the number of links: Output1 has no keys and still takes its place
    // with both numbers unset. In Output2 the unreadable channel "x" becomes kNone while group 7
    // is kept.
    const std::vector<Expected> outputs = {{2, 0}, {kNone, kNone}, {7, kNone}};
    ASSERT_EQ(slope.GetInputLinkCount(), inputs.size());
    ASSERT_EQ(slope.GetOutputLinkCount(), outputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(slope.GetInputLink(i).GetGroupId(), inputs[i].group) << "input " << i;
        EXPECT_EQ(slope.GetInputLink(i).GetChannelIndex(), inputs[i].channel) << "input " << i;
        // No buffer is attached yet; that takes LinkProcessorSet.
        EXPECT_EQ(slope.GetInputLink(i).GetLinkedBuffer(), nullptr);
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_EQ(slope.GetOutputLink(i).GetGroupId(), outputs[i].group) << "output " << i;
        EXPECT_EQ(slope.GetOutputLink(i).GetChannelIndex(), outputs[i].channel) << "output " << i;
    }
}

TEST(ReadProcessorSetTest, TheEnabledKeyMustBeAParameterText) {
    struct Case {
        const char* text;  // nullptr: no key
        bool enabled_before;
        bool enabled_after;
    };
    // Where a key is given, the state before is the opposite of the expected one, so a read that
    // did nothing would fail. Any nonzero number enables, as L[-3] shows, and empty brackets count
    // as 0. Without a key the state stays as it was.
    const std::vector<Case> cases = {
        {"B[0]*[%]", true, false}, {"B[1]*[]", false, true}, {"L[-3]", false, true},
        {"B[]", true, false},      {nullptr, false, false},  {nullptr, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "no key");
        CKVOConfig config;
        Parse(config, "[ProcessorSet-" + kMaxAdhesion + ":0]\nDisplayName=M\n" +
                          (c.text ? std::string("Enabled=") + c.text + "\n" : std::string()));
        // Instance 0 matches the ":0" in the section name above.
        CProcessorMaxAdhesion processor(0);
        processor.Enabled().SetValue(c.enabled_before);
        processor.ReadFromFile(config);
        EXPECT_EQ(processor.Enabled().GetValue(), c.enabled_after);
    }
    // A bare number, an unknown type letter and a letter without brackets each raise an error
    // instead of leaving the old state.
    for (const char* text : {"0", "X[1]", "B1"}) {
        SCOPED_TRACE(text);
        CKVOConfig config;
        Parse(config, "[ProcessorSet-" + kMaxAdhesion + ":0]\nEnabled=" + text + "\n");
        CProcessorMaxAdhesion processor(0);
        try {
            processor.ReadFromFile(config);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Error in string format, can't convert.");
        }
    }
}

// Selects another section while reading its settings, as a class whose
// settings live elsewhere might.
class WanderingProcessor : public CProcessorMaxAdhesion {
public:
    using CProcessorMaxAdhesion::CProcessorMaxAdhesion;
    // Moves the INI selection away from the processor's own section. If links were then read from
    // the current selection, InputCount would be sought in "Elsewhere" and the input link would be
    // lost.
    void ReadProperties(CKVOConfig& config) override { config.GetIniContent().SelectCreateSection("Elsewhere"); }
};

TEST(ReadProcessorSetTest, TheLinksComeFromTheProcessorsSectionWhateverItsSettingsSelect) {
    CKVOConfig config;
    Parse(config, "[ProcessorSet-" + kMaxAdhesion + ":0]\nInputCount=1\nInput0Group=3\nInput0Channel=1\n");
    WanderingProcessor processor(0);
    // The section has no OutputCount, so this earlier link must be gone after the read instead of
    // surviving it.
    processor.AddOutputLink(CChannelLink(0, 0));
    processor.ReadFromFile(config);
    ASSERT_EQ(processor.GetInputLinkCount(), 1u);
    EXPECT_EQ(processor.GetInputLink(0).GetGroupId(), 3u);
    EXPECT_EQ(processor.GetOutputLinkCount(), 0u);
}

TEST(ReadProcessorSetTest, LinkingGivesEachLinkTheDataSetsChannel) {
    CDataSet data_set;
    const int group = data_set.CreateGroup("Spectroscopy", 16);
    // Fills slots 0 and 2 and leaves slot 1 empty between them.
    const auto height = data_set.SetChannelXYDimension(group, 0, 4, 2);
    const auto deflection = data_set.SetChannelXYDimension(group, 2, 4, 2);

    auto processor = std::make_unique<CProcessorMaxAdhesion>(0);
    processor->AddInputLink(CChannelLink(group, 2));
    processor->AddInputLink(CChannelLink(group, 1));  // an empty slot
    processor->AddOutputLink(CChannelLink(group, 0));
    processor->AddOutputLink(CChannelLink(5, 0));      // no such group
    processor->AddOutputLink(CChannelLink(group, 9));  // no such slot
    processor->AddOutputLink(CChannelLink());
    // Gives the link without numbers a buffer in advance, to show that linking clears what it
    // can't resolve.
    processor->GetOutputLink(3).SetLinkedBuffer(height);
    data_set.GetProcessorSet().push_back(std::move(processor));

    LinkProcessorSet(data_set);
    // The processor was moved into the data set, so it has to be reached through the set from here
    // on.
    const auto& linked = *data_set.GetProcessorSet()[0];
    EXPECT_EQ(linked.GetInputLink(0).GetLinkedBuffer(), deflection);
    EXPECT_EQ(linked.GetInputLink(1).GetLinkedBuffer(), nullptr);
    EXPECT_EQ(linked.GetOutputLink(0).GetLinkedBuffer(), height);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(linked.GetOutputLink(i).GetLinkedBuffer(), nullptr) << i;
}

}  // namespace
