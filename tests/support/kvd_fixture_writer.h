#pragma once

// Writes kvd measurement files for tests through the kvd library's own
// write-side exports (CreateKvdFile ... SaveKvdFile), so that what OZU reads
// back is exactly what the library makes of a file.
//
// A fixture is described as data: groups of channels with their lines of
// raw samples and signal axis, and the meta-info tree (top-level entries
// must be groups; the library allows nothing else below its root).
//
//     ozu_test::kvd_fixture_channel channel;
//     channel.points = 4;
//     channel.lines = {{1, 2, 3, 4}};
//     channel.signal_unit = "m";
//     ozu_test::kvd_fixture fixture;
//     fixture.groups = {{{channel}}};
//     fixture.meta = {ozu_test::kvd_meta_group("Cantilever", {ozu_test::kvd_meta_item("Prop0", "[0.2]*[N/m]")})};
//     ozu_test::write_kvd_fixture(dir / "one.kvd", fixture);
//
// The library is loaded from the test program's own folder (the build puts
// libKVOKvdDll.so beside the test programs) and stays loaded. Every write
// call is followed by a fetch of the library's last error: an error left
// pending would surface in the next call of the code under test. A failing
// write throws std::runtime_error naming the export and the library's text.
//
// Write fixtures before the code under test uses the library from other
// threads: these calls do not take the binding's lock.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/dll/shared_library.hpp>

#include "KVOKvdDll.h"

namespace ozu_test {

struct kvd_fixture_channel {
    std::uint64_t points = 0;
    // One entry per line, each of `points` raw samples.
    std::vector<std::vector<std::int32_t>> lines;
    double signal_min = 0.0;
    double signal_range = 1.0;
    std::string signal_unit;
};

struct kvd_fixture_group {
    std::vector<kvd_fixture_channel> channels;
    // Sample width in the file: 8, 16 or 32.
    std::int32_t save_bits = 32;
};

struct kvd_meta_node {
    std::string name;
    std::string value;
    bool is_group = false;
    std::vector<kvd_meta_node> children;
};

inline kvd_meta_node kvd_meta_item(std::string name, std::string value) {
    return {std::move(name), std::move(value), false, {}};
}

inline kvd_meta_node kvd_meta_group(std::string name, std::vector<kvd_meta_node> children = {}) {
    return {std::move(name), std::string(), true, std::move(children)};
}

struct kvd_fixture {
    std::vector<kvd_fixture_group> groups;
    std::vector<kvd_meta_node> meta;
};

namespace detail {

inline boost::dll::shared_library& kvd_library_for_fixtures() {
    static boost::dll::shared_library library(
        boost::dll::fs::path(
            (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libKVOKvdDll.so").string()),
        boost::dll::load_mode::default_mode);
    return library;
}

template <typename Function>
Function& kvd_fixture_export(const char* name) {
    return kvd_library_for_fixtures().get<Function>(name);
}

// Calls the export and fails on any error the library recorded meanwhile.
template <typename Function, typename... Args>
auto kvd_fixture_call(const char* name, Args... args) {
    Function& function = kvd_fixture_export<Function>(name);
    auto check = [name] {
        if (kvd_fixture_export<decltype(::KVOHasLastError)>("KVOHasLastError")()) {
            const char* text = kvd_fixture_export<decltype(::KVOGetLastError)>("KVOGetLastError")();
            throw std::runtime_error(std::string("kvd fixture: ") + name + ": " + (text ? text : ""));
        }
    };
    if constexpr (std::is_void_v<decltype(function(args...))>) {
        function(args...);
        check();
    } else {
        auto result = function(args...);
        check();
        return result;
    }
}

#define OZU_KVD_FIXTURE_CALL(export_name, ...) \
    ::ozu_test::detail::kvd_fixture_call<decltype(::export_name)>(#export_name, __VA_ARGS__)

inline void add_kvd_meta_node(std::uint64_t file, std::uint64_t parent, const kvd_meta_node& node) {
    if (!node.is_group) {
        OZU_KVD_FIXTURE_CALL(AddMetaInfoItem, file, parent, node.name.c_str(), node.value.c_str());
        return;
    }
    const std::uint64_t group = OZU_KVD_FIXTURE_CALL(AddMetaInfoItemGroup, file, parent, node.name.c_str());
    for (const kvd_meta_node& child : node.children) add_kvd_meta_node(file, group, child);
}

inline void write_kvd_fixture_content(std::uint64_t file, const kvd_fixture& fixture) {
    for (const kvd_fixture_group& group : fixture.groups) {
        const std::uint64_t group_id = OZU_KVD_FIXTURE_CALL(CreateGroup, file, group.save_bits);
        OZU_KVD_FIXTURE_CALL(SetChannelCount, file, group_id, std::uint64_t{group.channels.size()});
        for (std::uint64_t c = 0; c < group.channels.size(); ++c) {
            const kvd_fixture_channel& channel = group.channels[c];
            OZU_KVD_FIXTURE_CALL(SetChannelXYDimension, file, group_id, c, channel.points,
                                 std::uint64_t{channel.lines.size()});
            OZU_KVD_FIXTURE_CALL(SetChannelData_SignalAxisMin, file, group_id, c, channel.signal_min);
            OZU_KVD_FIXTURE_CALL(SetChannelData_SignalAxisRange, file, group_id, c, channel.signal_range);
            OZU_KVD_FIXTURE_CALL(SetChannelData_SignalAxisUnit, file, group_id, c, channel.signal_unit.c_str());
            for (std::uint64_t line = 0; line < channel.lines.size(); ++line) {
                // The library reads exactly `points` samples.
                if (channel.lines[line].size() != channel.points)
                    throw std::invalid_argument("kvd fixture: a line must hold `points` samples");
                if (channel.points == 0) continue;
                OZU_KVD_FIXTURE_CALL(SetChannelData_LineRaw, file, group_id, c, line, channel.lines[line].data());
            }
        }
    }
    const std::uint64_t root = OZU_KVD_FIXTURE_CALL(GetMetaInfoTreeRootHandle, file);
    for (const kvd_meta_node& node : fixture.meta) add_kvd_meta_node(file, root, node);
}

#undef OZU_KVD_FIXTURE_CALL

}  // namespace detail

inline void write_kvd_fixture(const std::filesystem::path& path, const kvd_fixture& fixture) {
    const std::string path_text = path.string();
    const std::uint64_t file = detail::kvd_fixture_call<decltype(::CreateKvdFile)>("CreateKvdFile", path_text.c_str());
    try {
        detail::write_kvd_fixture_content(file, fixture);
        detail::kvd_fixture_call<decltype(::SaveKvdFile)>("SaveKvdFile", file);
    } catch (...) {
        detail::kvd_fixture_call<decltype(::CloseKvdFile)>("CloseKvdFile", file);
        throw;
    }
    detail::kvd_fixture_call<decltype(::CloseKvdFile)>("CloseKvdFile", file);
}

}  // namespace ozu_test
