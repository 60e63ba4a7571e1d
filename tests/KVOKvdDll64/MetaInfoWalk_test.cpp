// The application's read of a file's meta information, through the built
// libKVOKvdDll.so: the seven calls it binds by name, 256-byte buffers, and
// the last-error flag asked after every call.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KVOKvdDll.h"
#include "KVOKvdDll64/support/KvdFixture.h"
#include "support/temp_dir.h"

namespace {

// The library as the application binds it; unloaded at the end.
class MetaInfoReader {
public:
    // RTLD_NOW resolves the library's undefined symbols while loading, so a missing dependency
    // fails here and not in a later call. RTLD_LOCAL keeps its exports out of the global lookup,
    // so they are reached through this handle alone.
    MetaInfoReader() : library_(::dlopen(KVOKVD_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
        // Without a library nothing may be bound: glibc takes a null handle in dlsym as a search
        // of the whole process. `bound_` still holds its initial true then, which is why bound()
        // tests the handle as well.
        if (library_ == nullptr) return;
        Bind(open_, "OpenKvdFile");
        Bind(close_, "CloseKvdFile");
        Bind(has_error_, "KVOHasLastError");
        Bind(get_error_, "KVOGetLastError");
        Bind(root_, "GetMetaInfoTreeRootHandle");
        Bind(child_count_, "GetMetaInfoItemChildCount");
        Bind(first_child_, "SelectFirstChildMetaInfoItem");
        Bind(next_, "SelectNextMetaInfoItem");
        Bind(is_group_, "IsMetaInfoItemAGroup");
        Bind(name_, "GetMetaInfoItemName");
        Bind(value_, "GetMetaInfoItemValue");
    }
    // A copy would close the same library handle a second time.
    MetaInfoReader(const MetaInfoReader&) = delete;
    MetaInfoReader& operator=(const MetaInfoReader&) = delete;
    // The bound pointers lead into the library and are dead after this. The lines and failures are
    // strings of this object's own, so they don't depend on it.
    ~MetaInfoReader() {
        if (library_ != nullptr) ::dlclose(library_);
    }

    bool bound() const { return library_ != nullptr && bound_; }

    // One line per item, depth first: its depth in blanks, the name, and
    // "=value" for a name/value item or " [group]" for a group.
    std::vector<std::string> Read(const std::string& path) {
        // Lines are for one read, while failures add up over all reads of this object.
        lines_.clear();
        const std::uint64_t file = open_(path.c_str());
        // A failed open leaves nothing to walk or close, so the result is empty.
        if (!Check("OpenKvdFile")) return lines_;
        const std::uint64_t root = root_(file);
        if (Check("GetMetaInfoTreeRootHandle")) Walk(file, root, 0);
        // Reached even if the root or the walk failed, so the file is closed and the lines
        // gathered so far are returned.
        close_(file);
        return lines_;
    }

    // The failures met on the way.
    const std::vector<std::string>& failures() const { return failures_; }

private:
    // The function type is deduced from the member passed in, which takes it from the header
    // through decltype, so the cast can't differ from the declared prototype. One name not found
    // makes `bound_` false for good.
    template <class Function>
    void Bind(Function*& function, const char* name) {
        function = reinterpret_cast<Function*>(::dlsym(library_, name));
        bound_ = bound_ && function != nullptr;
    }

    // Must follow each call directly. Fetching the text also clears the library's error flag, so
    // the next check sees only its own call's failure; the text is copied into a string before
    // another call is made.
    bool Check(const char* call) {
        if (!has_error_()) return true;
        failures_.push_back(std::string(call) + ": " + get_error_());
        return false;
    }

    // Calls itself for each group, one level deeper. A failure ends the level it happens on; the
    // levels above go on with their next sibling.
    void Walk(std::uint64_t file, std::uint64_t item, int depth) {
        const std::uint64_t count = child_count_(file, item);
        // An empty group returns here, because asking for its first child would count as a
        // failure. The group named Empty in the test takes this way.
        if (!Check("GetMetaInfoItemChildCount") || count == 0) return;
        std::uint64_t child = first_child_(file, item);
        if (!Check("SelectFirstChildMetaInfoItem")) return;
        // Bounded by the count, so no step is tried from the last sibling, which the library would
        // report as an error.
        for (std::uint64_t i = 0; i < count; ++i) {
            if (i > 0) {
                // `child` is local to this level, so a walk into a subgroup in between doesn't
                // lose the place in this list.
                child = next_(file, child);
                if (!Check("SelectNextMetaInfoItem")) return;
            }
            char name[256];
            name_(file, child, name, sizeof name);
            if (!Check("GetMetaInfoItemName")) return;
            const bool group = is_group_(file, child);
            if (!Check("IsMetaInfoItemAGroup")) return;
            // Two blanks for each level: an item of Head, at depth 2, starts with four.
            std::string line = std::string(static_cast<std::size_t>(depth) * 2, ' ') + name;
            if (group) {
                // Written before going down, so a group's line comes before those of its children.
                lines_.push_back(line + " [group]");
                Walk(file, child, depth + 1);
            } else {
                char value[256];
                value_(file, child, value, sizeof value);
                if (!Check("GetMetaInfoItemValue")) return;
                lines_.push_back(line + "=" + value);
            }
        }
    }

    void* library_;
    bool bound_ = true;
    // Null until bound, so Read may be called only once bound() is true.
    decltype(OpenKvdFile)* open_ = nullptr;
    decltype(CloseKvdFile)* close_ = nullptr;
    decltype(KVOHasLastError)* has_error_ = nullptr;
    decltype(KVOGetLastError)* get_error_ = nullptr;
    decltype(GetMetaInfoTreeRootHandle)* root_ = nullptr;
    decltype(GetMetaInfoItemChildCount)* child_count_ = nullptr;
    decltype(SelectFirstChildMetaInfoItem)* first_child_ = nullptr;
    decltype(SelectNextMetaInfoItem)* next_ = nullptr;
    decltype(IsMetaInfoItemAGroup)* is_group_ = nullptr;
    decltype(GetMetaInfoItemName)* name_ = nullptr;
    decltype(GetMetaInfoItemValue)* value_ = nullptr;
    std::vector<std::string> lines_;
    std::vector<std::string> failures_;
};

TEST(MetaInfoWalkTest, ApplicationReadsTheTreeOfAFileInOrder) {
    ozu_test::temp_dir dir;
    const auto path = dir / "tree.kvd";
    // Sub-groups come before the items of their group.
    kvokvd_test::WriteKvdFile(path,
                              kvokvd_test::CrLfLines({
                                  "[DataSet]",
                                  "Version=2",
                                  "GroupCount=0",
                                  "InfoSetCount=3",
                                  "InfoSet0=Calibration",
                                  "InfoSet1=Scan",
                                  "InfoSet2=Empty",
                                  "",
                                  "[DataSet\\Calibration]",
                                  "SubSectionCount=1",
                                  "SubSection0=Head",
                                  "Operator=Ann",
                                  "",
                                  "[DataSet\\Calibration\\Head]",
                                  "SubSectionCount=0",
                                  "Type=PPP-NCH",
                                  "Spring constant=42 N/m",
                                  "",
                                  "[DataSet\\Scan]",
                                  "SubSectionCount=0",
                                  "Size=10 \xC2\xB5m",
                                  "",
                                  "[DataSet\\Empty]",
                                  "SubSectionCount=0",
                                  "",
                              }),
                              "");

    // Declared after `dir`, so it is destroyed first and the library is unloaded while the folder
    // object still exists.
    MetaInfoReader reader;
    ASSERT_TRUE(reader.bound()) << ::dlerror();
    // Head is listed before Operator, as it is a subgroup. SubSectionCount and SubSection0
    // describe the structure and don't appear as items. The two bytes C2 B5, the micro sign in
    // UTF-8, must come through unchanged.
    EXPECT_THAT(reader.Read(path.string()), ::testing::ElementsAre("Calibration [group]",         //
                                                                   "  Head [group]",              //
                                                                   "    Type=PPP-NCH",            //
                                                                   "    Spring constant=42 N/m",  //
                                                                   "  Operator=Ann",              //
                                                                   "Scan [group]",                //
                                                                   "  Size=10 \xC2\xB5m",         //
                                                                   "Empty [group]"));
    // Read returns what it has after a failure, so the failures are checked as well as the lines.
    EXPECT_THAT(reader.failures(), ::testing::IsEmpty());
}

}  // namespace
