/*
 * Reads view sets from INI text and checks sizes, view fields and the errors for bad input.
 * CViewSet::ReadFromFile takes the named section, checks its version, reads the size and then
 * follows each ViewN key to the section of one CViewItem. Bad input is handled in two ways: some
 * values are dropped or replaced without notice, others throw, and the tests fix which is which.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/exception/get_error_info.hpp>

#include "kvostdlib/util/ErrorInfo.h"
#include "kvostdlib/util/KVOConfig.h"
#include "kvostdlib/util/KVOFileException.h"
#include "kvostdlib/util/NoMappingException.h"
#include "kvovexalib/dataset/ViewSet.h"

namespace {

using kelvora::kvostdlib::util::CKVOConfig;
using kelvora::kvostdlib::util::CKVOFileVersionException;
using kelvora::kvostdlib::util::CNoMappingException;
using namespace kelvora::kvovexalib::dataset;

// A second call on the same config replaces the earlier text instead of adding to it.
void ParseViewSet(CKVOConfig& config, const std::string& ini) {
    const std::atomic<bool> no_cancel{false};
    config.GetIniContent().Parse(ini, no_cancel);
}

// A view set of one view whose section holds `keys` (lines "k=v\n").
const CViewItem& ReadOneView(CKVOConfig& config, CViewSet& views, const std::string& keys) {
    // The [V] header comes last, so whatever lines the caller passes belong to the view's section.
    ParseViewSet(config, "[SetView]\nViewCount=1\nView0=V\n[V]\n" + keys);
    views.ReadFromFile(config, "SetView");
    // The reference leads into the caller's set, so that set must outlive it, and another read
    // replaces the view behind it.
    return views.GetView(0);
}

template <class Exception>
std::string WhatOf(const std::function<void()>& action) {
    // Catches only the given type and those derived from it. Any other exception leaves this
    // function and fails the test, so a matching text also proves the type.
    try {
        action();
    } catch (const Exception& e) {
        return e.what();
    }
    return "no exception";
}

TEST(ViewSetTest, AHeaderWithoutViewSetGivesAnEmptySet) {
    CKVOConfig config;
    ParseViewSet(config, "[DataSet]\nVersion=2\n");
    CViewSet views;
    // A missing section is not an error; the set simply stays empty with size 0.
    views.ReadFromFile(config, "SetView");
    EXPECT_EQ(views.GetViewCount(), 0u);
    EXPECT_EQ(views.GetViewWidth(), 0);
    EXPECT_EQ(views.GetViewHeight(), 0);
    EXPECT_THROW(views.GetView(0), std::out_of_range);
}

TEST(ViewSetTest, ReadsSizeAndEveryFieldOfItsViews) {
    CKVOConfig config;
    ParseViewSet(config,
                 "[SetView]\nVersion=1\nViewWidth=640\nViewHeight=480\nViewCount=2\nView0=First\nView1=Second\n"
                 "[First]\nViewTyp=6\nLineOp=3\nChannel=2\nFrame=-1\nViewSize=300\nViewMode=1\nGraphMode=2\n"
                 "AspectRatio=4\nAutoZRange=1\nZRange=-100,250\nParCount=2\nPar0=0,Color,Red\nPar1=7,Scale,2\n");
    CViewSet views;
    views.ReadFromFile(config, "SetView");
    EXPECT_EQ(views.GetViewWidth(), 640);
    EXPECT_EQ(views.GetViewHeight(), 480);
    ASSERT_EQ(views.GetViewCount(), 2u);

    const CViewItem& first = views.GetView(0);
    EXPECT_EQ(first.GetViewType(), DataViewID{6});
    EXPECT_EQ(first.GetLineOp(), LineOpID::Diff);
    EXPECT_EQ(first.GetChannel(), 2);
    EXPECT_EQ(first.GetFrame(), -1);
    EXPECT_EQ(first.GetViewSize(), 300);
    EXPECT_EQ(first.GetViewMode(), ViewMode{1});
    EXPECT_EQ(first.GetGraphMode(), GraphMode{2});
    EXPECT_EQ(first.GetAspectRatio(), 4);
    EXPECT_EQ(first.GetAutoZRange(), 1);
    EXPECT_EQ(first.GetZRangeMin(), -100);
    EXPECT_EQ(first.GetZRangeMax(), 250);
    // A ParN value consists of list number, key and value, so "0,Color,Red" sets Color in list 0.
    EXPECT_EQ(first.GetParameters(0).GetValue("Color", ""), "Red");
    EXPECT_EQ(first.GetParameters(7).GetValue("Scale", ""), "2");
    // The lists are numbered 0 to 7, and access beyond them throws.
    EXPECT_THROW(first.GetParameters(8), std::out_of_range);

    // A view whose section is missing keeps its initial values.
    const CViewItem& second = views.GetView(1);
    EXPECT_EQ(second.GetViewType(), DataViewID{0});
    EXPECT_EQ(second.GetLineOp(), LineOpID::Raw);
    EXPECT_EQ(second.GetChannel(), 0);
    // The initial range is inverted, with the minimum at the top of the internal sample range and
    // the maximum at the bottom, so no value lies in it.
    EXPECT_EQ(second.GetZRangeMin(), 536870911);
    EXPECT_EQ(second.GetZRangeMax(), -536870912);
    for (std::size_t list = 0; list < CViewItem::kParameterListCount; ++list)
        EXPECT_TRUE(second.GetParameters(list).GetEntriesInOrder().empty());

    // Reading again replaces the views; the size stays unless given.
    ParseViewSet(config, "[SetView]\nViewCount=1\nView0=First\n");
    views.ReadFromFile(config, "SetView");
    EXPECT_EQ(views.GetViewCount(), 1u);
    EXPECT_EQ(views.GetViewWidth(), 640);
    // The new text has no [First] section, so the view starts from its initial values and the
    // earlier channel 2 is gone.
    EXPECT_EQ(views.GetView(0).GetChannel(), 0);
}

TEST(ViewSetTest, AcceptsVersionsUpToOne) {
    for (const char* version : {"0", "-1", "1"}) {
        SCOPED_TRACE(version);
        CKVOConfig config;
        ParseViewSet(config, std::string("[SetView]\nVersion=") + version + "\nViewWidth=3\n");
        CViewSet views;
        EXPECT_NO_THROW(views.ReadFromFile(config, "SetView"));
        EXPECT_EQ(views.GetViewWidth(), 3);
    }
    // This config gets a path, because the exception has to report the file as well as the
    // version.
    CKVOConfig config(u"/data/scan.kvd", false);
    ParseViewSet(config, "[SetView]\nVersion=2\nViewWidth=3\n");
    CViewSet views;
    try {
        views.ReadFromFile(config, "SetView");
        FAIL() << "no exception";
    } catch (const CKVOFileVersionException& e) {
        const auto* version = boost::get_error_info<kelvora::kvostdlib::util::tag_fileversion>(e);
        // get_error_info returns null when the exception lacks the item, so each pointer is
        // checked before it is read.
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(*version, 2);
        const auto* file = boost::get_error_info<kelvora::kvostdlib::util::tag_filename>(e);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(*file, "/data/scan.kvd");
    }
    // The version is checked before the size is taken over, so the refused file's width of 3
    // leaves no trace.
    EXPECT_EQ(views.GetViewWidth(), 0);
}

TEST(ViewSetTest, AViewCountBeyondTheViewKeysFails) {
    CKVOConfig config;
    // View1 has no key, so its section name comes out empty, and that is what the error reports.
    ParseViewSet(config, "[SetView]\nViewCount=2\nView0=V\n[V]\nChannel=5\n");
    CViewSet views;
    EXPECT_EQ(WhatOf<std::runtime_error>([&] { views.ReadFromFile(config, "SetView"); }),
              "Empty section name not allowed");
    // The view read before the failure stays in the set; a failed read is not rolled back.
    EXPECT_EQ(views.GetView(0).GetChannel(), 5);
}

TEST(ViewSetTest, EnumeratedFieldsRefuseNumbersWithoutMapping) {
    // Most of these lie just past a valid range: view types end at 6, view modes at 1 and graph
    // modes at 2.
    for (const char* key : {"ViewTyp=7", "ViewTyp=-1", "LineOp=6", "ViewMode=2", "GraphMode=3"}) {
        SCOPED_TRACE(key);
        CKVOConfig config;
        CViewSet views;
        EXPECT_THROW(ReadOneView(config, views, std::string(key) + "\n"), CNoMappingException);
    }
}

TEST(ViewSetTest, ZRangeTakesTwoNumbersTruncatedTowardZero) {
    struct Case {
        const char* text;
        std::int32_t min;
        std::int32_t max;
    };
    // A single number is too few and sets both ends to 0, not to the initial range. A third number
    // is ignored, as are blanks before a number and characters after it. A number too large for
    // int also gives INT_MIN, so 2147483648 is not clamped to INT_MAX.
    const std::vector<Case> cases = {
        {"5", 0, 0},
        {"10.9,-3.9", 10, -3},
        {"1,2,3", 1, 2},
        {" 7 ,8x", 7, 8},
        {"-2147483648.9,2147483647.9", INT_MIN, INT_MAX},
        // Beyond the int range, or no number at all: the range's lower end.
        {"1e300,0", INT_MIN, 0},
        {"2147483648,-2147483649", INT_MIN, INT_MIN},
        {"nan,-inf", INT_MIN, INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CKVOConfig config;
        CViewSet views;
        const CViewItem& view = ReadOneView(config, views, std::string("ZRange=") + c.text + "\n");
        EXPECT_EQ(view.GetZRangeMin(), c.min);
        EXPECT_EQ(view.GetZRangeMax(), c.max);
    }
    CKVOConfig config;
    CViewSet views;
    EXPECT_EQ(WhatOf<std::invalid_argument>([&] { ReadOneView(config, views, "ZRange=1,x\n"); }),
              "invalid stod argument");
    // 1e300 is still a finite double and only fails to fit an int, but 1e400 overflows double
    // itself, so the conversion throws.
    EXPECT_EQ(WhatOf<std::out_of_range>([&] { ReadOneView(config, views, "ZRange=1e400,0\n"); }),
              "stod argument out of range");
}

TEST(ViewSetTest, ParKeysSetValuesInTheirParameterList) {
    struct Case {
        const char* par;
        std::size_t list;
        const char* gain;  // Gain in `list` afterwards; "" when absent
    };
    // Fewer than three parts, or a list number outside 0 to 7, drops the entry silently. A fourth
    // part is ignored, and " 4x" reads as 4 because parsing stops at the first character that is
    // not a digit.
    const std::vector<Case> cases = {
        {"2,Gain,1.5", 2, "1.5"}, {"3,Gain,v,extra", 3, "v"}, {"8,Gain,1", 0, ""},
        {"-1,Gain,1", 0, ""},     {"2,Gain", 2, ""},          {" 4x,Gain,2", 4, "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.par);
        CKVOConfig config;
        CViewSet views;
        const CViewItem& view = ReadOneView(config, views, std::string("ParCount=1\nPar0=") + c.par + "\n");
        EXPECT_EQ(view.GetParameters(c.list).GetValue("Gain", ""), c.gain);
        // Counts the keys of all lists, so a dropped entry can't have landed in another list
        // unnoticed.
        std::size_t keys = 0;
        for (std::size_t list = 0; list < CViewItem::kParameterListCount; ++list)
            keys += view.GetParameters(list).GetEntriesInOrder().size();
        EXPECT_EQ(keys, std::string(c.gain).empty() ? 0u : 1u);
    }
    {
        SCOPED_TRACE("gaps, and an empty value removing a key");
        CKVOConfig config;
        CViewSet views;
        // Par1 is missing and is passed over without ending the loop. Par3 comes after Par0 and
        // removes the A it had set.
        const CViewItem& view = ReadOneView(config, views, "ParCount=4\nPar0=1,A,x\nPar2=1,B,y\nPar3=1,A,\n");
        EXPECT_EQ(view.GetParameters(1).GetValue("A", ""), "");
        EXPECT_EQ(view.GetParameters(1).GetValue("B", ""), "y");
    }
    CKVOConfig config;
    CViewSet views;
    // A list number that can't be read as an int throws, whereas a readable one out of range, such
    // as 8, is only dropped.
    EXPECT_EQ(WhatOf<std::invalid_argument>([&] { ReadOneView(config, views, "ParCount=1\nPar0=x,Gain,1\n"); }),
              "invalid stoi argument");
    EXPECT_EQ(WhatOf<std::out_of_range>([&] { ReadOneView(config, views, "ParCount=1\nPar0=99999999999,Gain,1\n"); }),
              "stoi argument out of range");
}

}  // namespace
