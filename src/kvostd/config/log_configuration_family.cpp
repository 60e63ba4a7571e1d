/*
 * Reads three versions of the log configuration through one shared template and converts records
 * between neighbouring versions. A load picks the version by the section's tag and calls its read,
 * which takes the plain values first and then turns each child of the sink list into a variant
 * entry, again chosen by tag. Conversions share one copying routine and differ only in the visitor
 * that maps a sink to the target's entry type. Since upgrades exist only from one version to the
 * next, a version 1 record reaches version 3 by way of version 2.
 */
#include "kvostd/config/log_configuration_family.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kvostd/config/kvo_config_lib_templates.h"
#include "kvostd/util/xml_values.h"

namespace kelvora::kvostd::config {

namespace {

using util::log_configuration_v1;
using util::log_configuration_v2;
using util::log_configuration_v3;

// Type tag and keys of each sink type. The tags are literal: they are what
// existing files hold, whatever the compiler calls the types.
template <class Sink>
struct sink_keys;

// The general template has no definition, so a sink type added to a version's variant without its
// own specialisation here stops the build instead of being skipped at run time.
template <>
struct sink_keys<log_configuration_v1::file_sink> {
    static constexpr std::string_view type_tag = "struct kelvora::kvostd::util::log_configuration_v1::file_sink";
    static void read(const pugi::xml_node& entry, log_configuration_v1::file_sink& sink) {
        util::xml_read_bool(entry, "enabled", sink.enabled);
        util::xml_read_string(entry, "file_name_pattern", sink.file_name_pattern);
    }
};

// Conversions pass this type through unchanged, so console sinks in sections of later versions
// carry this version 1 tag too.
template <>
struct sink_keys<log_configuration_v1::console_sink> {
    static constexpr std::string_view type_tag = "struct kelvora::kvostd::util::log_configuration_v1::console_sink";
    static void read(const pugi::xml_node& entry, log_configuration_v1::console_sink& sink) {
        util::xml_read_bool(entry, "enabled", sink.enabled);
        util::xml_read_bool(entry, "use_color", sink.use_color);
    }
};

template <>
struct sink_keys<log_configuration_v1::sigslot_sink> {
    static constexpr std::string_view type_tag = "struct kelvora::kvostd::util::log_configuration_v1::sigslot_sink";
    static void read(const pugi::xml_node& entry, log_configuration_v1::sigslot_sink& sink) {
        util::xml_read_bool(entry, "enabled", sink.enabled);
    }
};

template <>
struct sink_keys<log_configuration_v2::syslog_sink> {
    static constexpr std::string_view type_tag = "struct kelvora::kvostd::util::log_configuration_v2::syslog_sink";
    // Files have never carried "enabled" for this sink; it stays enabled.
    static void read(const pugi::xml_node& entry, log_configuration_v2::syslog_sink& sink) {
        util::xml_read_string(entry, "ident", sink.ident);
        util::xml_read_int(entry, "option", sink.option);
        util::xml_read_int(entry, "facility", sink.facility);
    }
};

// A type of its own because of the two limits, which the version 1 file sink lacks. Both are
// required keys here, while sinks that come from older sections get theirs in the upgrade from
// version 2.
template <>
struct sink_keys<log_configuration_v3::file_sink> {
    static constexpr std::string_view type_tag = "struct kelvora::kvostd::util::log_configuration_v3::file_sink";
    static void read(const pugi::xml_node& entry, log_configuration_v3::file_sink& sink) {
        util::xml_read_bool(entry, "enabled", sink.enabled);
        util::xml_read_string(entry, "file_name_pattern", sink.file_name_pattern);
        util::xml_read_uint64(entry, "max_file_size_mb", sink.max_file_size_mb);
        util::xml_read_uint64(entry, "max_file_count", sink.max_file_count);
    }
};

template <>
struct sink_keys<log_configuration_v3::msvc_sink> {
    static constexpr std::string_view type_tag = "struct kelvora::kvostd::util::log_configuration_v3::msvc_sink";
    static void read(const pugi::xml_node& entry, log_configuration_v3::msvc_sink& sink) {
        util::xml_read_bool(entry, "enabled", sink.enabled);
    }
};

template <>
struct sink_keys<log_configuration_v3::ui_sink> {
    static constexpr std::string_view type_tag = "struct kelvora::kvostd::util::log_configuration_v3::ui_sink";
    static void read(const pugi::xml_node& entry, log_configuration_v3::ui_sink& sink) {
        util::xml_read_bool(entry, "enabled", sink.enabled);
        util::xml_read_bool(entry, "auto_scroll", sink.auto_scroll);
        util::xml_read_uint64(entry, "max_line_count", sink.max_line_count);
    }
};

// Returns whether the tag matched, not whether any key was read; true ends the search in
// read_sink_entry. The entry is assigned only after the read has succeeded.
template <class Sink, class Entry>
bool read_sink_if_tagged(const pugi::xml_node& node, std::string_view tag, Entry& entry) {
    if (tag != sink_keys<Sink>::type_tag) return false;
    Sink sink;
    if (node.first_child()) sink_keys<Sink>::read(node, sink);
    entry = std::move(sink);
    return true;
}

// Tries the version's sink types in variant order; the first whose tag
// matches is read.
template <class Entry, std::size_t... I>
Entry read_sink_entry(const pugi::xml_node& node, std::index_sequence<I...>) {
    // A default-constructed variant holds its first alternative, so this fallback depends on the
    // file sink being listed first in the version's sink_entry.
    Entry entry;  // the version's default file sink, for unknown tags
    const std::string_view tag = node.attribute("struct").value();
    (void)(read_sink_if_tagged<std::variant_alternative_t<I, Entry>>(node, tag, entry) || ...);
    return entry;
}

// Gives exactly one entry per child node, in document order, with duplicates kept. Three children
// whose second has an unknown tag give three sinks, the second being a default file sink; an empty
// list gives an empty vector.
template <class Entry>
std::vector<Entry> read_sinks(const pugi::xml_node& list) {
    std::vector<Entry> sinks;
    for (const pugi::xml_node node : list.children())
        sinks.push_back(read_sink_entry<Entry>(node, std::make_index_sequence<std::variant_size_v<Entry>>()));
    return sinks;
}

std::vector<util::log_channel_filter> read_channel_filter(const pugi::xml_node& list) {
    std::vector<util::log_channel_filter> filters;
    // The filter is appended before its node is examined, so a childless node still counts and
    // stays in the list as a default filter.
    for (const pugi::xml_node node : list.children()) {
        util::log_channel_filter& filter = filters.emplace_back();
        if (!node.first_child()) continue;
        util::xml_read_string(node, "channel_name", filter.channel_name);
        util::xml_read_string(node, "log_level", filter.log_level);
    }
    return filters;
}

// Serves all three versions: they share these keys, and only Record::sink_entry decides which sink
// tags are recognised.
template <class Record>
void read_log_configuration(const pugi::xml_node& section, Record& record) {
    // Everything is read into a local record, because the key readers throw on a missing key. If
    // "sinks" were missing, writing straight to the caller's record would already have replaced
    // its pattern, level and queue settings.
    Record read;
    util::xml_read_string(section, "log_pattern", read.log_pattern);
    util::xml_read_string(section, "default_log_level", read.default_log_level);
    // Tested by hand since this key may be absent, in which case the record's default directory
    // stays.
    if (const pugi::xml_node directory = section.child("log_directory"))
        read.log_directory = std::filesystem::path(directory.text().get());
    util::xml_read_uint64(section, "queue_size", read.queue_size);
    util::xml_read_int64(section, "flush_interval", read.flush_interval);
    // Replaces the default sinks as a whole, so an empty "sinks" element gives a configuration
    // without sinks.
    read.sinks = read_sinks<typename Record::sink_entry>(util::xml_required_child(section, "sinks"));
    read.channel_filter = read_channel_filter(util::xml_required_child(section, "channel_filter"));
    record = std::move(read);
}

// Merges the call operators of several lambdas into one overload set for std::visit. Where a
// lambda for one sink type and a generic one match equally well, the language prefers the specific
// one, so kept_as_is can serve as the catch-all.
template <class... F>
struct overloaded : F... {
    using F::operator()...;
};

// Everything but the sinks is copied; each sink goes through convert_sink,
// which gives an empty optional for a sink the target cannot hold.
template <class To, class From, class SinkConverter>
To convert(const From& from, SinkConverter convert_sink) {
    To to;
    to.log_pattern = from.log_pattern;
    to.default_log_level = from.default_log_level;
    to.log_directory = from.log_directory;
    to.queue_size = from.queue_size;
    to.flush_interval = from.flush_interval;
    for (const auto& entry : from.sinks) {
        // std::visit requires the same return type for every alternative, which is why each
        // converter lambda spells out its optional return type.
        std::optional<typename To::sink_entry> converted = std::visit(convert_sink, entry);
        // Left-out sinks leave no gap and the others keep their order: file, msvc, console taken
        // from version 3 to 2 becomes file, console.
        if (converted) to.sinks.push_back(std::move(*converted));
    }
    to.channel_filter = from.channel_filter;
    return to;
}

// Copies the sink into the target's entry type. It compiles only for sinks that Entry can hold, so
// a type dropped by the target needs its own lambda beside this one.
template <class Entry>
auto kept_as_is() {
    return [](const auto& sink) -> std::optional<Entry> { return sink; };
}

}  // namespace

void config_record_traits<log_configuration_v1>::read(const pugi::xml_node& section, log_configuration_v1& record) {
    read_log_configuration(section, record);
}

void config_record_traits<log_configuration_v2>::read(const pugi::xml_node& section, log_configuration_v2& record) {
    read_log_configuration(section, record);
}

void config_record_traits<log_configuration_v3>::read(const pugi::xml_node& section, log_configuration_v3& record) {
    read_log_configuration(section, record);
}

// Version 2 can hold every version 1 sink, so nothing is changed or left out in this step.
log_configuration_v2 config_record_traits<log_configuration_v1>::upgrade(const log_configuration_v1& record) {
    return convert<log_configuration_v2>(record, kept_as_is<log_configuration_v2::sink_entry>());
}

log_configuration_v3 config_record_traits<log_configuration_v2>::upgrade(const log_configuration_v2& record) {
    using entry = log_configuration_v3::sink_entry;
    return convert<log_configuration_v3>(
        record, overloaded{[](const log_configuration_v1::file_sink& sink) -> std::optional<entry> {
                               log_configuration_v3::file_sink upgraded;
                               upgraded.enabled = sink.enabled;
                               upgraded.file_name_pattern = sink.file_name_pattern;
                               // These values are set here, not left to the type's defaults, so
                               // changing those defaults does not alter upgraded sinks. A disabled
                               // sink stays disabled and gains the limits 512 and 100.
                               upgraded.max_file_size_mb = 512;
                               upgraded.max_file_count = 100;
                               return upgraded;
                           },
                           kept_as_is<entry>()});
}

log_configuration_v1 config_record_traits<log_configuration_v2>::downgrade(const log_configuration_v2& record) {
    using entry = log_configuration_v1::sink_entry;
    return convert<log_configuration_v1>(
        record,
        overloaded{[](const log_configuration_v2::syslog_sink&) -> std::optional<entry> { return std::nullopt; },
                   kept_as_is<entry>()});
}

// Going on to version 1 takes a second step: syslog sinks survive this one and are dropped by the
// next.
log_configuration_v2 config_record_traits<log_configuration_v3>::downgrade(const log_configuration_v3& record) {
    using entry = log_configuration_v2::sink_entry;
    return convert<log_configuration_v2>(
        record, overloaded{[](const log_configuration_v3::file_sink& sink) -> std::optional<entry> {
                               // The size and count limits are lost here. A sink limited to 64 MB
                               // that goes down to version 2 and up again returns with 512.
                               log_configuration_v1::file_sink downgraded;
                               downgraded.enabled = sink.enabled;
                               downgraded.file_name_pattern = sink.file_name_pattern;
                               return downgraded;
                           },
                           [](const log_configuration_v3::msvc_sink&) -> std::optional<entry> { return std::nullopt; },
                           [](const log_configuration_v3::ui_sink&) -> std::optional<entry> { return std::nullopt; },
                           kept_as_is<entry>()});
}

// These match the extern declarations in the header, which keep other units from instantiating the
// loads themselves; without them those units would fail to link. A store for XML sections could
// not be added alone, since these traits have no write.
template void kvo_config_lib::load(pugi::xml_node&, log_configuration_v3&) const;
template void kvo_config_lib::load(dummy_eeprom_doc_type&, log_configuration_v3&) const;

}  // namespace kelvora::kvostd::config
