// The built libKVOKvdDll.so itself: what its dynamic symbol table offers,
// and a host binding its exports by name through the prototype header.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "KVOKvdDll.h"
#include "support/temp_dir.h"

namespace {

using ::testing::HasSubstr;

// Every export the library defines.
const std::set<std::string> kDefinedExports = {
    "OpenKvdFile",       "CreateKvdFile", "SaveKvdFile",     "CloseKvdFile",
    "ChangeKvdFilename", "GetKvdVersion", "KVOGetLastError", "KVOHasLastError",
    // info groups and items
    "GetInfoGroupCount", "CreateInfoGroup", "CreateInfoGroupWithName", "GetInfoGroupIndex",
    "DeleteInfoGroup", "DeleteAllInfoGroups", "GetInfoGroupName", "SetInfoGroupName",
    "SetInfoGroupNewIndex", "GetInfoItemCount", "CreateInfoItem", "SetInfoItemValue",
    "GetInfoItemValue", "SetInfoItemName", "GetInfoItemName", "GetInfoItemIndex",
    "DeleteInfoItem", "DeleteAllInfoItems",
    // meta-info tree
    "GetMetaInfoTreeRootHandle", "IsMetaInfoItemAGroup", "GetMetaInfoItemChildCount",
    "GetMetaInfoItemName", "SetMetaInfoItemName", "GetMetaInfoItemValue", "SetMetaInfoItemValue",
    "SelectFirstChildMetaInfoItem", "SelectNextMetaInfoItem", "SelectParentMetaInfoItem",
    "AddMetaInfoItem", "AddMetaInfoItemGroup", "DeleteMetaInfoItem", "DeleteAllMetaInfoItems",
    // groups and channels
    "GetGroupCount",
    "GetAllGroupIds",
    "CreateGroup",
    "GetGroupId",
    "DeleteGroup",
    "DeleteAllGroups",
    "GetLogicalGroupId",
    "SetLogicalGroupId",
    "GetGroupName",
    "SetGroupName",
    "SetChannelCount",
    "GetChannelCount",
    "HasChannelBuffer",
    "DeleteChannelBuffer",
    "SetChannelXYDimension",
    "SetChannelData_Points",
    "GetChannelData_Points",
    "GetChannelData_PointsPerLine",
    "SetChannelData_Lines",
    "GetChannelData_Lines",
    // channel axes
    "SetChannelData_PointAxisName",
    "GetChannelData_PointAxisName",
    "SetChannelData_PointAxisUnit",
    "GetChannelData_PointAxisUnit",
    "SetChannelData_PointAxisMin",
    "GetChannelData_PointAxisMin",
    "GetChannelData_PointAxisMinPerLine",
    "SetChannelData_PointAxisRange",
    "GetChannelData_PointAxisRange",
    "GetChannelData_PointAxisRangePerLine",
    "SetChannelData_LineAxisName",
    "GetChannelData_LineAxisName",
    "SetChannelData_LineAxisUnit",
    "GetChannelData_LineAxisUnit",
    "SetChannelData_LineAxisMin",
    "GetChannelData_LineAxisMin",
    "SetChannelData_LineAxisRange",
    "GetChannelData_LineAxisRange",
    "SetChannelData_SignalAxisName",
    "GetChannelData_SignalAxisName",
    "SetChannelData_SignalAxisUnit",
    "GetChannelData_SignalAxisUnit",
    "SetChannelData_SignalAxisMin",
    "GetChannelData_SignalAxisMin",
    "SetChannelData_SignalAxisRange",
    "GetChannelData_SignalAxisRange",
    // channel data
    "SetChannelData_LineRaw",
    "SetChannelData_LineReal",
    "GetChannelData_LineRaw",
    "GetChannelData_LineReal",
    "SetChannelData_PixelRaw",
    "SetChannelData_PixelReal",
    "GetChannelData_PixelRaw",
    "GetChannelData_PixelReal",
};

// One line of nm's output, where the type letter tells functions from data.
struct Symbol {
    char type;
    std::string name;  // mangled
};

// `nm -D --defined-only` of the shared library.
std::vector<Symbol> DynamicSymbols() {
    // The path is quoted for the shell, so blanks in it do no harm. Symbols the library merely
    // imports are left out by --defined-only.
    const std::string command = std::string("nm -D --defined-only '") + KVOKVD_SHARED_LIBRARY + "'";
    // pclose is the deleter, so the pipe is closed on every way out; unique_ptr doesn't call it
    // for a null pointer.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return {};
    std::vector<Symbol> symbols;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        // "<address> <type> <name>"
        char type = 0;
        char name[4096];
        // The address is read but not stored or counted, so 2 means that both type and name were
        // found: "0000000000001234 T OpenKvdFile" gives 'T' and "OpenKvdFile". The width 4095
        // leaves one byte of `name` for the terminating zero. Other lines are skipped.
        if (std::sscanf(line, "%*s %c %4095s", &type, name) == 2) symbols.push_back({type, name});
    }
    return symbols;
}

// nm's letters for code: T is a global function, W a weak symbol such as an inline or template
// function, i an indirect function.
bool IsFunction(char type) {
    return type == 'T' || type == 'W' || type == 'i';
}

TEST(SharedLibraryTest, ExportsItsFunctionsUnmangledAndNothingElseOfOurs) {
    const std::vector<Symbol> symbols = DynamicSymbols();
    // With no symbols the search for leaks would pass without having looked at anything.
    ASSERT_FALSE(symbols.empty()) << "nm found no symbols in " << KVOKVD_SHARED_LIBRARY;

    // Functions and vague-linkage objects of our own namespaces, mangled.
    const std::regex ours_function("^_ZN[rVKRO]*7kelvora.*");
    // Mangled names carry their length, hence "7kelvora". The letters after _ZT stand for a vtable
    // (V), a VTT (T), type information (I) and its name (S). In the pattern above, the optional
    // letters after _ZN allow for const and similar qualifiers on member functions, as in
    // "_ZNK7kelvora".
    const std::regex ours_object("^_ZT[VT]N7kelvora.*|^_ZT[IS]N7kelvora.*");
    // g++ exports the type information of enumerations whatever their
    // visibility; these are the library's enumerations that need it.
    const std::regex enum_typeinfo("^_ZT[IS]N7kelvora.*(SeverityLevel|LineOpID)E$");

    std::set<std::string> c_functions;
    std::vector<std::string> leaked;
    for (const Symbol& symbol : symbols) {
        // rfind with position 0 can match only at the very start, so this picks the names that
        // don't begin with _Z, that is, the unmangled ones.
        if (IsFunction(symbol.type) && symbol.name.rfind("_Z", 0) != 0) c_functions.insert(symbol.name);
        if (IsFunction(symbol.type) && std::regex_match(symbol.name, ours_function)) leaked.push_back(symbol.name);
        // Not limited to function types, since vtables and type information are data.
        if (std::regex_match(symbol.name, ours_object) && !std::regex_match(symbol.name, enum_typeinfo)) {
            leaked.push_back(symbol.name);
        }
    }
    // Compares whole sets, so a lost export fails just as an extra unmangled function does.
    EXPECT_EQ(c_functions, kDefinedExports);
    EXPECT_THAT(leaked, ::testing::IsEmpty());
}

// The names the prototype header declares as exports.
std::set<std::string> DeclaredExports() {
    // The header is read as text. If it can't be opened the text is empty, no names are found, and
    // the comparison with kDefinedExports fails.
    std::ifstream header(KVOKVD_EXPORT_HEADER);
    const std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
    // Captures the word right before the first parenthesis after KVOKVD_API. Neither a semicolon
    // nor a parenthesis may come between them, so a match can't run on into the next declaration.
    const std::regex declaration(R"(KVOKVD_API\s[^;(]*?\b(\w+)\s*\()");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), declaration); it != std::sregex_iterator(); ++it) {
        // A definition of the macro as `KVOKVD_API __attribute__((...))` fits the pattern too, and
        // its word is no export.
        if ((*it)[1] != "__attribute__") names.insert((*it)[1]);
    }
    return names;
}

// Stricter than the test before: it takes in data and mangled names of whatever namespace, not
// just unmangled functions and our own.
TEST(SharedLibraryTest, DynamicSymbolsAreExactlyTheDeclaredExports) {
    const std::set<std::string> declared = DeclaredExports();
    // Ties the header to the list above, so a new export has to be added to both.
    EXPECT_EQ(declared, kDefinedExports);

    // Anything else defined, of ours or instantiated from a library's
    // templates, would be offered to the host and could bind to its own.
    std::set<std::string> defined;
    // set_difference needs sorted input, which both sets give.
    for (const Symbol& symbol : DynamicSymbols()) defined.insert(symbol.name);
    std::vector<std::string> undeclared;
    std::set_difference(defined.begin(), defined.end(), declared.begin(), declared.end(),
                        std::back_inserter(undeclared));
    // The other direction: names the header promises but the library doesn't define, which a host
    // would fail to bind.
    std::vector<std::string> missing;
    std::set_difference(declared.begin(), declared.end(), defined.begin(), defined.end(), std::back_inserter(missing));
    EXPECT_THAT(undeclared, ::testing::IsEmpty());
    EXPECT_THAT(missing, ::testing::IsEmpty());
}

// A host that binds the exports by name, with the function types of the
// prototype header, as OZU's run-time binding does.
class BoundLibrary {
public:
    // A failed load leaves the handle null, which loaded() reports; check it before calling Bind.
    BoundLibrary() : handle_(::dlopen(KVOKVD_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
    BoundLibrary(const BoundLibrary&) = delete;
    BoundLibrary& operator=(const BoundLibrary&) = delete;
    ~BoundLibrary() {
        if (handle_ != nullptr) ::dlclose(handle_);
    }
    bool loaded() const { return handle_ != nullptr; }

    // `Function` can't be deduced from the name, so the caller states it, as in
    // Bind<decltype(SaveKvdFile)>("SaveKvdFile"). A name not found gives null, and the pointer is
    // good only while this object keeps the library loaded.
    template <class Function>
    Function* Bind(const char* name) const {
        return reinterpret_cast<Function*>(::dlsym(handle_, name));
    }

private:
    void* handle_;
};

TEST(SharedLibraryTest, HostBindsTheExportsByName) {
    BoundLibrary library;
    ASSERT_TRUE(library.loaded()) << ::dlerror();
    const auto create = library.Bind<decltype(CreateKvdFile)>("CreateKvdFile");
    const auto save = library.Bind<decltype(SaveKvdFile)>("SaveKvdFile");
    const auto open = library.Bind<decltype(OpenKvdFile)>("OpenKvdFile");
    const auto version = library.Bind<decltype(GetKvdVersion)>("GetKvdVersion");
    const auto close = library.Bind<decltype(CloseKvdFile)>("CloseKvdFile");
    const auto has_error = library.Bind<decltype(KVOHasLastError)>("KVOHasLastError");
    const auto get_error = library.Bind<decltype(KVOGetLastError)>("KVOGetLastError");
    // Nothing may be called before this, as a missing export would be a call through null.
    ASSERT_TRUE(create && save && open && version && close && has_error && get_error);

    // Declared after `library`, so it is destroyed first, and the library is unloaded last with
    // `opened` still open.
    ozu_test::temp_dir dir;
    const std::string path = (dir / "bound.kvd").string();
    const std::uint64_t created = create(path.c_str());
    // Handles count up from 1 for created and opened files alike. The expected 1 and 2 need a
    // library that has given out none yet: dlopen of one already loaded returns the same copy with
    // its state.
    EXPECT_EQ(created, 1u);
    // Must come before the open below, which reads the file back from disk.
    save(created);
    ASSERT_FALSE(has_error()) << get_error();
    const std::uint64_t opened = open(path.c_str());
    EXPECT_EQ(opened, 2u);
    EXPECT_EQ(version(opened), 2u);
    // Only the first handle is closed; the second, for the same path, is a separate entry and
    // stays open.
    close(created);
    EXPECT_FALSE(has_error());

    // A failed open returns 0 and takes the system's reason into the last error.
    EXPECT_EQ(open((dir / "missing.kvd").c_str()), 0u);
    ASSERT_TRUE(has_error());
    EXPECT_THAT(std::string(get_error()), HasSubstr("No such file or directory"));
    // Fetching the text has cleared the flag, so a host can read each error only once.
    EXPECT_FALSE(has_error());
    // `opened` stays open: unloading the library destroys the entries left.
}

}  // namespace
