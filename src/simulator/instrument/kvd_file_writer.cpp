/*
 * Turns a kvd_content into a file through handle calls into the kvd library: create, fill in
 * groups, channels and meta info, save, close. The library reports errors through a flag instead
 * of return values, so check_library() runs after calls and raises what it finds. The helpers rely
 * on write_kvd_file() having taken the lock and loaded the library.
 */
#include "simulator/instrument/kvd_file_writer.h"

#include <mutex>
#include <stdexcept>

#include "KVOKvdDll.h"
#include "kvostd/io/kvd_library.h"

namespace kelvora::simulator::instrument {

namespace {

// Raises the library's error, if one was recorded by the last call. The
// caller holds the library's lock.
void check_library() {
    // Bound on the first run and reused after that; the first run comes after the library has
    // loaded, as it does for the bindings in the other helpers.
    static const auto has_error = KVOKVD_BIND(KVOHasLastError);
    static const auto last_error = KVOKVD_BIND(KVOGetLastError);
    if (has_error()) throw std::runtime_error(std::string("kvd library: ") + last_error());
}

void add_meta(std::uint64_t file, std::uint64_t parent, const kvd_meta_entry& entry) {
    static const auto add_item = KVOKVD_BIND(AddMetaInfoItem);
    static const auto add_group = KVOKVD_BIND(AddMetaInfoItemGroup);
    if (!entry.is_group) {
        add_item(file, parent, entry.name.c_str(), entry.value.c_str());
        check_library();
        return;
    }
    const std::uint64_t group = add_group(file, parent, entry.name.c_str());
    check_library();
    // Children go under the handle just made, depth first and in their given order; a group's own
    // value is not written.
    for (const auto& child : entry.children) add_meta(file, group, child);
}

void fill(std::uint64_t file, const kvd_content& content) {
    static const auto create_group = KVOKVD_BIND(CreateGroup);
    static const auto set_group_name = KVOKVD_BIND(SetGroupName);
    static const auto set_channel_count = KVOKVD_BIND(SetChannelCount);
    static const auto set_dimension = KVOKVD_BIND(SetChannelXYDimension);
    static const auto set_name = KVOKVD_BIND(SetChannelData_SignalAxisName);
    static const auto set_unit = KVOKVD_BIND(SetChannelData_SignalAxisUnit);
    static const auto set_min = KVOKVD_BIND(SetChannelData_SignalAxisMin);
    static const auto set_range = KVOKVD_BIND(SetChannelData_SignalAxisRange);
    static const auto set_line = KVOKVD_BIND(SetChannelData_LineRaw);
    static const auto root = KVOKVD_BIND(GetMetaInfoTreeRootHandle);

    for (const kvd_group& g : content.groups) {
        // 32-bit samples: the controller's raw values keep all the bits the file can hold.
        const std::uint64_t group = create_group(file, 32);
        check_library();
        set_group_name(file, group, g.name.c_str());
        // The count covers all channels of the group, while the loop below fills just those
        // listed, each at its own index.
        set_channel_count(file, group, static_cast<std::uint64_t>(g.channel_count));
        check_library();
        for (const kvd_channel& c : g.channels) {
            const auto channel = static_cast<std::uint64_t>(c.index);
            set_dimension(file, group, channel, static_cast<std::uint64_t>(c.points), c.lines.size());
            set_name(file, group, channel, c.name.c_str());
            set_unit(file, group, channel, c.unit.c_str());
            set_min(file, group, channel, c.min);
            set_range(file, group, channel, c.range);
            check_library();
            for (std::size_t line = 0; line < c.lines.size(); ++line) {
                // The library gets a bare pointer without a length, so a short line would be read
                // past its end. The exception passes through write_kvd_file(), which closes the
                // handle.
                if (c.lines[line].size() != static_cast<std::size_t>(c.points)) {
                    throw std::logic_error("kvd line of " + std::to_string(c.lines[line].size()) + " samples, not " +
                                           std::to_string(c.points));
                }
                set_line(file, group, channel, line, c.lines[line].data());
                check_library();
            }
        }
    }
    const std::uint64_t tree = root(file);
    check_library();
    for (const auto& entry : content.meta_info) add_meta(file, tree, entry);
}

}  // namespace

void write_kvd_file(const std::filesystem::path& path, const kvd_content& content) {
    std::lock_guard lock(kvostd::io::kvd_library_mutex());
    // Must come before the first binding below, which needs the loaded library.
    if (!kvostd::io::load_kvd_library()) {
        throw std::runtime_error("kvd library: libKVOKvdDll.so is not installed beside the program");
    }
    static const auto create = KVOKVD_BIND(CreateKvdFile);
    static const auto save = KVOKVD_BIND(SaveKvdFile);
    static const auto close = KVOKVD_BIND(CloseKvdFile);
    const std::uint64_t file = create(path.string().c_str());
    // Checked outside the try block: if creation failed there is no handle to close.
    check_library();
    try {
        fill(file, content);
        save(file);
        check_library();
    } catch (...) {
        // The first error is the one to report; the close's own is dropped.
        close(file);
        static const auto has_error = KVOKVD_BIND(KVOHasLastError);
        static const auto last_error = KVOKVD_BIND(KVOGetLastError);
        // The text is fetched without raising it, so that the exception in flight is the one the
        // caller sees.
        if (has_error()) last_error();
        throw;
    }
    // After a good save, an error from closing is reported too.
    close(file);
    check_library();
}

}  // namespace kelvora::simulator::instrument
