/*
 * Checks how CInfoSetToKVOConfig writes a CInfoSet into config sections and reads it back. There
 * are two layouts: Save pairs with Load and LoadVersion1 and puts all groups into one flat
 * section, while Save2 pairs with Load2 and gives each group a section named by its path. The
 * converter is built around a set, which the saving calls read and the loading calls fill. Tests
 * fill a set or parse header text, run the converter, then compare section lines or the text that
 * Describe makes of a freshly loaded set.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "KVOKvdDll64/support/HeaderText.h"
#include "kvostdlib/string/Utf8Conversion.h"
#include "kvostdlib/util/KVOConfig.h"
#include "kvostdlib/util/KVOFileException.h"
#include "kvovexalib/dataset/FileReadLimits.h"
#include "kvovexalib/dataset/InfoSet.h"
#include "kvovexalib/dataset/InfoSetItem.h"
#include "kvovexalib/dataset/InfoSetToKVOConfig.h"
#include "kvovexalib/dataset/LegacyInfoKey.h"
#include "support/temp_dir.h"

namespace kelvora::kvovexalib::dataset {
namespace {

using kvokvd_test::ParseHeader;
using kvokvd_test::SectionLines;
using kvokvd_test::SectionNames;
using kvostdlib::util::CKVOConfig;
using kvostdlib::util::CKVOFileBadContentException;
using kvostdlib::util::CKVOFileWriteProtectedException;
using Lines = std::vector<std::string>;

// Passed wherever Load2 is to run to its end; it stays false for the whole process.
const std::atomic<bool> kInfoSetNoCancel{false};

// A tree as text, for comparing: groups as "name{children}", items as
// "name=value", siblings separated by ",".
std::string Describe(const CInfoSetItem::ItemList& items) {
    // The recursion shows an empty group as "D{}", which cannot be confused with an item of empty
    // value, "D=".
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) text += ",";
        if (item->IsGroup()) {
            text += item->GetName() + "{" + Describe(item->GetSubItems()) + "}";
        } else {
            text += item->GetName() + "=" + item->GetValue();
        }
    }
    return text;
}

std::string Describe(const CInfoSet& set) {
    return Describe(set.GetGroups());
}

// The reference is bound before the move and stays valid, because the set takes over the node
// itself and does not relocate it when more groups are added.
CInfoSetItem& AddGroup(CInfoSet& set, const std::string& name) {
    auto group = CInfoSetItem::CreateGroupItem(name);
    CInfoSetItem& added = *group;
    set.AppendGroup(std::move(group));
    return added;
}

CInfoSetItem& AddGroup(CInfoSetItem& parent, const std::string& name) {
    auto group = CInfoSetItem::CreateGroupItem(name);
    CInfoSetItem& added = *group;
    parent.AddSubItem(std::move(group));
    return added;
}

void AddItem(CInfoSetItem& group, const std::string& name, const std::string& value) {
    group.AddSubItem(CInfoSetItem::CreateValueItem(name, value));
}

// Two groups with distinct item names, so that nothing is overwritten when they share one flat
// section.
void FillScanAndSpec(CInfoSet& set) {
    auto& scan = AddGroup(set, "Scan");
    AddItem(scan, "Image size", "10");
    AddItem(scan, "Time/Line", "1");
    auto& spec = AddGroup(set, "Spec");
    AddItem(spec, "Mod", "0");
}

TEST(InfoSetToKVOConfigTest, InfoGroupsAreTitledRunsOfOneSection) {
    CInfoSet set;
    FillScanAndSpec(set);
    CKVOConfig config;
    CInfoSetToKVOConfig(set).Save(config, "DataSet", "SetInfos");
    // The key passed as third argument holds the name of the info section, built from the main
    // section's name plus "-Info".
    EXPECT_EQ(SectionLines(config, "DataSet"), Lines{"SetInfos=DataSet-Info"});
    // A group becomes a title key whose value is the group's own eight hyphens; its items follow
    // until the next title.
    EXPECT_EQ(SectionLines(config, "DataSet-Info"),
              (Lines{"-- Scan --=--------", "Image size=10", "Time/Line=1", "-- Spec --=--------", "Mod=0"}));

    CInfoSet loaded;
    // Loading goes from SetInfos to the section it names. Each title key there opens a group, and
    // the keys after it go into that group.
    CInfoSetToKVOConfig(loaded).Load(config, "DataSet", "SetInfos");
    EXPECT_EQ(Describe(loaded), "Scan{Image size=10,Time/Line=1},Spec{Mod=0}");
    EXPECT_EQ(loaded.GetSelectedGroup(), nullptr);  // titled: nothing selected
}

TEST(InfoSetToKVOConfigTest, EmptySetsWriteOnlyTheTreeCount) {
    CInfoSet set;
    CKVOConfig config;
    CInfoSetToKVOConfig(set).Save(config, "DataSet", "SetInfos");
    // For an empty set the flat layout leaves out even the SetInfos key.
    EXPECT_TRUE(SectionNames(config).empty());
    // The tree layout does write its count, so a stored zero is possible here.
    CInfoSetToKVOConfig(set).Save2(config, "DataSet", "InfoSet");
    EXPECT_EQ(SectionNames(config), Lines{"DataSet"});
    EXPECT_EQ(SectionLines(config, "DataSet"), Lines{"InfoSetCount=0"});
}

TEST(InfoSetToKVOConfigTest, ItemNamesShareOneSectionAcrossGroups) {
    CInfoSet set;
    auto& a = AddGroup(set, "A");
    AddItem(a, "Gain", "1");
    AddItem(a, "Empty", "");
    auto& b = AddGroup(set, "B");
    AddItem(b, "gain", "2");
    CKVOConfig config;
    CInfoSetToKVOConfig(set).Save(config, "DataSet", "SetInfos");
    // Keys of one section ignore case, so B's "gain" takes the place of A's "Gain" and stands
    // under B's title. The item with an empty value is not written at all.
    EXPECT_EQ(SectionLines(config, "DataSet-Info"), (Lines{"-- A --=--------", "-- B --=--------", "gain=2"}));

    CInfoSet loaded;
    CInfoSetToKVOConfig(loaded).Load(config, "DataSet", "SetInfos");
    // Group A survives through its title alone; its items are lost in this layout.
    EXPECT_EQ(Describe(loaded), "A{},B{gain=2}");
}

TEST(InfoSetToKVOConfigTest, UntitledSectionsAreGroupedByMarkerKeys) {
    const std::string header =
        "[DataSet]\nSetInfos=Old-Info\n[Old-Info]\nscansize=5\noffsetx=1\nModName=Force\nGapVoltage=0.1\n";
    {
        // The header is parsed anew for each loader, so neither result can depend on the other
        // pass.
        CKVOConfig config;
        ParseHeader(config, header);
        CInfoSet set;
        CInfoSetToKVOConfig(set).LoadVersion1(config, "DataSet", "SetInfos");
        // Old keys are stored under their translated names: scansize becomes "Image size" and
        // offsetx becomes "X-Pos". Marker keys then split the run: "Image size" opens Scan, a key
        // beginning with "Mod" opens Spec, and GapVoltage opens Approach.
        EXPECT_EQ(Describe(set), "Scan{Image size=5,X-Pos=1},Spec{ModName=Force},Approach{GapVoltage=0.1}");
        // ASSERT ends the test here on null, before the next line would dereference it.
        ASSERT_NE(set.GetSelectedGroup(), nullptr);
        // Without titles the group opened last ends up selected.
        EXPECT_EQ(set.GetSelectedGroup()->GetName(), "Approach");
    }
    {
        CKVOConfig config;
        ParseHeader(config, header);
        CInfoSet set;
        CInfoSetToKVOConfig(set).Load(config, "DataSet", "SetInfos");
        // For Load, GapVoltage is no marker, so it stays in the Spec group that ModName opened.
        EXPECT_EQ(Describe(set), "Scan{Image size=5,X-Pos=1},Spec{ModName=Force,GapVoltage=0.1}");
    }
}

// The body of one info section with the trees expected from LoadVersion1 and from Load.
struct MarkerCase {
    std::string lines;
    std::string version1;
    std::string version2;
};

TEST(InfoSetToKVOConfigTest, MarkerKeysDifferBetweenVersions) {
    // Keys ahead of the first marker go into a group called Tool. In the first case PointsAbort
    // already opens Spec for LoadVersion1, while Load leaves it in Tool and opens Spec at
    // "Measurement aborted". In the second case "Tip voltage" opens Approach for Load but is an
    // ordinary key for LoadVersion1.
    const std::vector<MarkerCase> cases = {
        {"Setpoint=1\nPointsAbort=2\nMeasurement aborted=3\n",
         "Tool{Setpoint=1},Spec{PointsAbort=2,Measurement aborted=3}",
         "Tool{Setpoint=1,PointsAbort=2},Spec{Measurement aborted=3}"},
        {"Tip Potential=1\nModX=2\n", "Tool{Tip voltage=1},Spec{ModX=2}", "Approach{Tip voltage=1},Spec{ModX=2}"},
        // Exact comparisons: "image size" is no marker, "mod" does not begin with "Mod".
        {"image size=1\nmod=2\n", "Tool{image size=1,mod=2}", "Tool{image size=1,mod=2}"},
        // A title later in an untitled section still opens a group.
        {"ZOffset=1\n-- Extra --=x\nk=2\n", "Tool{Z-Plane=1},Extra{k=2}", "Tool{Z-Plane=1},Extra{k=2}"},
        // Titled: no guessing; two titles of one name give two groups (the
        // keys differ, as keys of one section must).
        {"-- S --=-\nImage size=1\n-- S -x=-\nMod=2\n", "S{Image size=1},S{Mod=2}", "S{Image size=1},S{Mod=2}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        CKVOConfig config;
        // The info section is called "I" here: the loaders take its name from the SetInfos value
        // and do not rely on the "-Info" ending.
        ParseHeader(config, "[DataSet]\nSetInfos=I\n[I]\n" + c.lines);
        // Each loader gets a set of its own, as groups are added to the set it is given.
        CInfoSet v1;
        CInfoSetToKVOConfig(v1).LoadVersion1(config, "DataSet", "SetInfos");
        EXPECT_EQ(Describe(v1), c.version1);
        CInfoSet v2;
        CInfoSetToKVOConfig(v2).Load(config, "DataSet", "SetInfos");
        EXPECT_EQ(Describe(v2), c.version2);
    }
}

TEST(InfoSetToKVOConfigTest, LegacyKeysIgnoreCase) {
    EXPECT_EQ(TranslateLegacyInfoKey("SCANSIZE"), "Image size");
    EXPECT_EQ(TranslateLegacyInfoKey("ScanRange"), "Image size");
    EXPECT_EQ(TranslateLegacyInfoKey("tip potential"), "Tip voltage");
    EXPECT_EQ(TranslateLegacyInfoKey("Z-POS"), "Z-Plane");
    // The whole name has to match, so a trailing blank is enough to prevent translation. An
    // unknown name comes back unchanged.
    EXPECT_EQ(TranslateLegacyInfoKey("scansize "), "scansize ");
    EXPECT_EQ(TranslateLegacyInfoKey("Gain"), "Gain");
}

TEST(InfoSetToKVOConfigTest, MissingKeyOrSectionReadsNothing) {
    CKVOConfig config;
    CInfoSet set;
    // A missing key, section or count is not an error: both loaders return normally and add
    // nothing.
    CInfoSetToKVOConfig(set).Load(config, "DataSet", "SetInfos");
    CInfoSetToKVOConfig(set).Load2(config, "DataSet", "InfoSet", kInfoSetNoCancel);
    EXPECT_EQ(set.GetGroupCount(), 0u);
}

// The tree A{B{D}, C, x}.
void FillTree(CInfoSet& set) {
    auto& a = AddGroup(set, "A");
    auto& b = AddGroup(a, "B");
    AddGroup(b, "D");
    AddGroup(a, "C");
    AddItem(a, "x", "1");
}

TEST(InfoSetToKVOConfigTest, MetaInfoGroupsGetSectionsDepthFirst) {
    CInfoSet set;
    FillTree(set);
    CKVOConfig config;
    CInfoSetToKVOConfig(set).Save2(config, "DataSet", "InfoSet");
    // A section is the main section's name plus the group's path, joined by backslashes. B's whole
    // subtree is written before its sibling C.
    EXPECT_EQ(SectionNames(config),
              (Lines{"DataSet", "DataSet\\A", "DataSet\\A\\B", "DataSet\\A\\B\\D", "DataSet\\A\\C"}));
    EXPECT_EQ(SectionLines(config, "DataSet"), (Lines{"InfoSetCount=1", "InfoSet0=A"}));
    // The count and the numbered keys cover sub-groups only; value items follow as plain keys.
    EXPECT_EQ(SectionLines(config, "DataSet\\A"),
              (Lines{"SubSectionCount=2", "SubSection0=B", "SubSection1=C", "x=1"}));
    EXPECT_EQ(SectionLines(config, "DataSet\\A\\B"), (Lines{"SubSectionCount=1", "SubSection0=D"}));
    EXPECT_EQ(SectionLines(config, "DataSet\\A\\B\\D"), Lines{"SubSectionCount=0"});
    EXPECT_EQ(SectionLines(config, "DataSet\\A\\C"), Lines{"SubSectionCount=0"});

    CInfoSet loaded;
    CInfoSetToKVOConfig(loaded).Load2(config, "DataSet", "InfoSet", kInfoSetNoCancel);
    // A section with SubSectionCount=0 and no items comes back as an empty group, so D and C
    // survive the round trip.
    EXPECT_EQ(Describe(loaded), "A{B{D{}},C{},x=1}");
}

TEST(InfoSetToKVOConfigTest, ItemsAfterSubGroupsLandInTheirOwnGroup) {
    // An item that follows a sub-group in child order must not follow the
    // sub-group into its section.
    CInfoSet set;
    auto& a = AddGroup(set, "A");
    AddItem(a, "first", "1");
    AddItem(AddGroup(a, "B"), "inner", "2");
    AddItem(a, "last", "3");
    AddItem(AddGroup(set, "Z"), "z", "4");
    CKVOConfig config;
    CInfoSetToKVOConfig(set).Save2(config, "DataSet", "InfoSet");
    EXPECT_EQ(SectionLines(config, "DataSet"), (Lines{"InfoSetCount=2", "InfoSet0=A", "InfoSet1=Z"}));
    // "first" and "last" stand on either side of B in the child list, yet both go into A's
    // section, after its sub-group keys.
    EXPECT_EQ(SectionLines(config, "DataSet\\A"), (Lines{"SubSectionCount=1", "SubSection0=B", "first=1", "last=3"}));
    EXPECT_EQ(SectionLines(config, "DataSet\\A\\B"), (Lines{"SubSectionCount=0", "inner=2"}));

    CInfoSet loaded;
    CInfoSetToKVOConfig(loaded).Load2(config, "DataSet", "InfoSet", kInfoSetNoCancel);
    // Items follow the sub-groups when read back.
    EXPECT_EQ(Describe(loaded), "A{B{inner=2},first=1,last=3},Z{z=4}");
}

TEST(InfoSetToKVOConfigTest, SubGroupOfANameFurtherDownReadsItsOwnSection) {
    // Only a sibling of the same name shares a section; a group of that name
    // deeper down has one of its own, and neither hides the other.
    CInfoSet set;
    auto& a = AddGroup(set, "A");
    AddItem(AddGroup(AddGroup(a, "Y"), "X"), "k", "1");
    AddItem(AddGroup(a, "X"), "j", "2");
    CKVOConfig config;
    // The two X groups get the sections DataSet\A\Y\X and DataSet\A\X, so the items k and j stay
    // apart.
    CInfoSetToKVOConfig(set).Save2(config, "DataSet", "InfoSet");
    CInfoSet loaded;
    CInfoSetToKVOConfig(loaded).Load2(config, "DataSet", "InfoSet", kInfoSetNoCancel);
    EXPECT_EQ(Describe(loaded), "A{Y{X{k=1}},X{j=2}}");
}

TEST(InfoSetToKVOConfigTest, OnlyListedSubSectionKeysAreSkipped) {
    CKVOConfig config;
    // SubSectionCount=2 makes indices 0 and 1 the listed ones; SubSection5 lies beyond the count
    // and is therefore read as an item. Neither F nor C has a section here, and both come out as
    // empty groups.
    ParseHeader(config,
                "[DataSet]\nInfoSetCount=1\nInfoSet0=A\n"
                "[DataSet\\A]\nSubSectionCount=2\nSubSection0=B\nSubSection1=C\nSubSection5=E\nsubsection0=F\n");
    CInfoSet set;
    CInfoSetToKVOConfig(set).Load2(config, "DataSet", "InfoSet", kInfoSetNoCancel);
    // subsection0 replaced SubSection0 in the header (keys ignore case), so
    // it names the first sub-group but is spelled otherwise and read as an item.
    EXPECT_EQ(Describe(set), "A{F{},C{},SubSection5=E,subsection0=F}");
}

TEST(InfoSetToKVOConfigTest, CancelLeavesTheTreeEmpty) {
    CInfoSet set;
    FillTree(set);
    CKVOConfig config;
    CInfoSetToKVOConfig(set).Save2(config, "DataSet", "InfoSet");
    CInfoSet loaded;
    const std::atomic<bool> cancel{true};
    // The flag is already set when loading begins. Load2 then returns without an exception and
    // without groups.
    CInfoSetToKVOConfig(loaded).Load2(config, "DataSet", "InfoSet", cancel);
    EXPECT_EQ(loaded.GetGroupCount(), 0u);
}

TEST(InfoSetToKVOConfigTest, CountsBeyondTheFileAreBadContent) {
    for (const std::string header :
         {"[DataSet]\nInfoSetCount=1048577\n", "[DataSet]\nInfoSetCount=1\nInfoSet0=A\n[DataSet\\A]\nSubSectionCount=101\n",
          "[DataSet]\nInfoSetCount=-1\n"}) {
        SCOPED_TRACE(header);
        CKVOConfig config;
        ParseHeader(config, header);
        const CFileReadLimits limits(100, 0);
        CInfoSet set;
        // With a limit of 100, the counts 1048577 and 101 are refused, and so is -1. The second
        // header shows that the check also covers the sub-group count of a nested section.
        // `limits` is handed over by address and has to outlive the converter.
        EXPECT_THROW(CInfoSetToKVOConfig(set, &limits).Load2(config, "DataSet", "InfoSet", kInfoSetNoCancel),
                     CKVOFileBadContentException);
    }
    CKVOConfig config;
    ParseHeader(config, "[DataSet]\nInfoSetCount=100\n");
    const CFileReadLimits limits(100, 0);
    CInfoSet set;
    CInfoSetToKVOConfig(set, &limits).Load2(config, "DataSet", "InfoSet", kInfoSetNoCancel);
    // A count equal to the limit passes. None of the 100 names is present, so each group is
    // created with an empty name.
    EXPECT_EQ(set.GetGroupCount(), 100u);
}

TEST(InfoSetToKVOConfigTest, UnnamedSubGroupsDoNotReadTheirSectionForever) {
    // A group without a name has its parent's path; its section is its
    // parent's with one more backslash, so each level reads a section of its
    // own, and never its parent's items.
    CKVOConfig config;
    ParseHeader(config,
                "[DataSet]\nInfoSetCount=1\nInfoSet0=A\n"
                "[DataSet\\A]\nSubSectionCount=1\nk=1\n"
                "[DataSet\\A\\]\nSubSectionCount=1\nm=2\n"
                "[DataSet\\A\\\\]\nSubSectionCount=0\nn=3\n");
    CInfoSet set;
    CInfoSetToKVOConfig(set).Load2(config, "DataSet", "InfoSet", kInfoSetNoCancel);
    EXPECT_EQ(Describe(set), "A{{{n=3},m=2},k=1}");
}

TEST(InfoSetToKVOConfigTest, UnnamedGroupsKeepTheirItemsApartWhenSaved) {
    CInfoSet set;
    auto& a = AddGroup(set, "A");
    auto& unnamed = AddGroup(a, "");
    AddItem(unnamed, "m", "2");
    AddItem(AddGroup(unnamed, ""), "n", "3");
    AddItem(AddGroup(unnamed, "B"), "b", "4");
    AddItem(a, "k", "1");
    AddItem(AddGroup(set, ""), "top", "5");
    CKVOConfig config;
    CInfoSetToKVOConfig(set).Save2(config, "DataSet", "InfoSet");
    // An empty name is not written: the reader's default for it is empty.
    EXPECT_EQ(SectionLines(config, "DataSet"), (Lines{"InfoSetCount=2", "InfoSet0=A"}));
    EXPECT_EQ(SectionLines(config, "DataSet\\A"), (Lines{"SubSectionCount=1", "k=1"}));
    // The index keeps its place: B is the second sub-group and is written as SubSection1, with no
    // SubSection0 before it.
    EXPECT_EQ(SectionLines(config, "DataSet\\A\\"), (Lines{"SubSectionCount=2", "SubSection1=B", "m=2"}));
    EXPECT_EQ(SectionLines(config, "DataSet\\A\\\\"), (Lines{"SubSectionCount=0", "n=3"}));
    // A child's section is its parent's section, a backslash and the child's name. The parent's
    // section already ends in a backslash here, so two stand before B.
    EXPECT_EQ(SectionLines(config, "DataSet\\A\\\\B"), (Lines{"SubSectionCount=0", "b=4"}));
    EXPECT_EQ(SectionLines(config, "DataSet\\"), (Lines{"SubSectionCount=0", "top=5"}));

    CInfoSet loaded;
    CInfoSetToKVOConfig(loaded).Load2(config, "DataSet", "InfoSet", kInfoSetNoCancel);
    // Missing name keys read as empty names, which brings both unnamed levels and the unnamed top
    // group back in place.
    EXPECT_EQ(Describe(loaded), "A{{{n=3},B{b=4},m=2},k=1},{top=5}");
}

TEST(InfoSetToKVOConfigTest, WriteProtectedFileGetsNoTree) {
    ozu_test::temp_dir dir;
    const auto path = dir / "locked.kvd";
    // The temporary stream is closed at the end of this statement, so the file exists with its
    // content before write permission is taken away.
    std::ofstream(path).put('x');
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    CKVOConfig config(kvostdlib::string::FromUtf8(path.string()), false);
    CInfoSet set;
    FillTree(set);
    EXPECT_THROW(CInfoSetToKVOConfig(set).Save2(config, "DataSet", "InfoSet"), CKVOFileWriteProtectedException);
    // The exception comes before the first section is stored, so no partial tree stays in the
    // config.
    EXPECT_TRUE(SectionNames(config).empty());
}

}  // namespace
}  // namespace kelvora::kvovexalib::dataset
