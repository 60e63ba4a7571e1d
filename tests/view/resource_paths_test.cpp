// Every Qt resource path that the sources name is held by a resource compiled
// into the program. Qt's resource system answers a missing path with a null
// icon or pixmap and says nothing, so a button without its picture shows only
// as a blank box; this test reads the sources and asks the compiled resources
// (the widget library's, the windows' and the style sheet's, all linked into
// this program), never the source folders.
//
// A path is a string literal beginning with ":/" or ":" and a letter. A
// literal that ends in "/" names a folder; the bare picture names
// ("arrow_up_28_black.png") of the same file are joined to it, and each must
// lie in that folder (or in one of the file's folders, if it names several).

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool identifier_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The string literals of C++ source or a style sheet, comments skipped, raw
// strings read whole, escapes left as written.
std::vector<std::string> string_literals(const std::string& text) {
    std::vector<std::string> found;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            i = text.find('\n', i);
            if (i == std::string::npos) break;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            const std::size_t end = text.find("*/", i + 2);
            if (end == std::string::npos) break;
            i = end + 2;
        } else if (c == 'R' && i + 1 < n && text[i + 1] == '"' && (i == 0 || !identifier_char(text[i - 1]))) {
            const std::size_t open = text.find('(', i + 2);
            if (open == std::string::npos) break;
            const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
            const std::size_t end = text.find(close, open + 1);
            if (end == std::string::npos) break;
            found.push_back(text.substr(open + 1, end - open - 1));
            i = end + close.size();
        } else if (c == '"' || (c == '\'' && (i == 0 || !identifier_char(text[i - 1])))) {
            // A quote after a digit is a digit separator, not a character.
            std::string literal;
            std::size_t j = i + 1;
            while (j < n && text[j] != c && text[j] != '\n') {
                if (text[j] == '\\' && j + 1 < n) literal += text[j++];
                literal += text[j++];
            }
            if (c == '"') found.push_back(literal);
            i = j + 1;
        } else {
            ++i;
        }
    }
    return found;
}

bool names_a_resource(const std::string& literal) {
    if (literal.size() < 2 || literal[0] != ':') return false;
    return literal[1] == '/' || std::isalpha(static_cast<unsigned char>(literal[1])) != 0;
}

// "arrow_up_28_black.png": a file name alone, as tables of icons list them.
bool bare_picture_name(const std::string& literal) {
    static const char* const kinds[] = {".png", ".svg", ".jpg", ".ico", ".qss"};
    if (literal.empty() || literal.find('/') != std::string::npos) return false;
    if (!std::all_of(literal.begin(), literal.end(), [](char c) { return identifier_char(c) || c == '-' || c == '.'; }))
        return false;
    return std::any_of(std::begin(kinds), std::end(kinds), [&](const char* kind) {
        const std::string k(kind);
        return literal.size() > k.size() && literal.compare(literal.size() - k.size(), k.size(), k) == 0;
    });
}

bool compiled_in(const std::string& path) {
    return QFileInfo(QString::fromStdString(path)).exists();
}

struct named_path {
    std::string path;
    std::string source;  // relative to the source folder
};

// What the sources under `root` name, full paths and folder plus name alike.
std::vector<named_path> resource_paths_named_in(const fs::path& root, std::vector<named_path>& folders) {
    static const std::set<std::string> kinds = {".cpp", ".h", ".qss", ".ui"};
    std::vector<named_path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || kinds.count(entry.path().extension().string()) == 0) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const std::string source = fs::relative(entry.path(), root).generic_string();
        const auto literals = string_literals(text.str());
        std::vector<std::string> prefixes;
        for (const std::string& literal : literals) {
            if (!names_a_resource(literal)) continue;
            if (literal.back() == '/') {
                prefixes.push_back(literal);
                folders.push_back({literal, source});
            } else {
                paths.push_back({literal, source});
            }
        }
        if (prefixes.empty()) continue;
        for (const std::string& literal : literals) {
            if (!bare_picture_name(literal)) continue;
            // In the first of the file's folders that holds it, else the first.
            const auto holder = std::find_if(prefixes.begin(), prefixes.end(),
                                             [&](const std::string& prefix) { return compiled_in(prefix + literal); });
            paths.push_back({(holder != prefixes.end() ? *holder : prefixes.front()) + literal, source});
        }
    }
    return paths;
}

TEST(ResourcePaths, TheLiteralScanFindsPathsFoldersAndNamesOutsideComments) {
    const std::string text = R"source(
        // ":/in/a/comment.png"
        /* ":/another/comment.png" */
        const char* a = ":/my_ozu/rc/my_ozu/close_28_black.png";
        const int thousand = 1'000'000;
        const char quote = '"';
        const auto b = QStringLiteral(":my_ozu/rc/my_ozu/");
        const char* c = R"lua(a "quoted" word)lua";
        const char* d = "arrow_up_28_black.png";
        const char* e = "escaped \" quote";
        const char* f = ": {} and ::";
    )source";
    const auto literals = string_literals(text);
    EXPECT_EQ(literals, (std::vector<std::string>{":/my_ozu/rc/my_ozu/close_28_black.png", ":my_ozu/rc/my_ozu/",
                                                  "a \"quoted\" word", "arrow_up_28_black.png", "escaped \\\" quote",
                                                  ": {} and ::"}));
    const std::vector<bool> resources = {true, true, false, false, false, false};
    for (std::size_t i = 0; i < literals.size(); ++i) EXPECT_EQ(names_a_resource(literals[i]), resources[i]) << i;
    EXPECT_TRUE(bare_picture_name("arrow_up_28_black.png"));
    EXPECT_FALSE(bare_picture_name("experiment"));
    EXPECT_FALSE(bare_picture_name("folder/experiment.png"));
    // The check asks the compiled resources, not the files on disk.
    EXPECT_TRUE(compiled_in(":/my_ozu/rc/my_ozu/close_28_black.png"));
    EXPECT_TRUE(compiled_in(":my_ozu/rc/my_ozu/close_28_black.png"));
    EXPECT_FALSE(compiled_in(":/my_ozu/rc/my_ozu/no_such_icon.png"));
}

TEST(ResourcePaths, EveryPathTheSourcesNameIsACompiledResource) {
    const fs::path root = fs::path(OZU_SOURCE_DIR) / "src";
    ASSERT_TRUE(fs::is_directory(root)) << root;
    std::vector<named_path> folders;
    const auto paths = resource_paths_named_in(root, folders);
    // The tool bar's, the style sheet's and the icon theme's, at least.
    EXPECT_GT(paths.size(), 50u);
    std::vector<std::string> missing;
    for (const named_path& p : paths)
        if (!compiled_in(p.path) || QFileInfo(QString::fromStdString(p.path)).isDir())
            missing.push_back(p.path + " (" + p.source + ")");
    for (const named_path& f : folders)
        if (!QFileInfo(QString::fromStdString(f.path)).isDir()) missing.push_back(f.path + " (" + f.source + ")");
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    std::string list;
    for (const std::string& m : missing) list += "\n  " + m;
    EXPECT_TRUE(missing.empty()) << missing.size() << " named resource paths are not compiled in:" << list;
}

}  // namespace
