#pragma once

// What a recording module container writes down while it resolves, and the
// PlantUML description of the module graph built from it.
//
// Each resolution, of the root and of every constructor argument, an
// existing instance or not, appends one entry: the readable name of the
// resolved type and the parameter count of its constructor. Since an existing
// instance is handed out without resolving its arguments again, the entries
// are a depth-first pre-order of the graph in which only a type's first
// occurrence is followed by its arguments (last parameter first).
//
// The workflow manager records into one process-wide list that lives until
// the process ends and is never cleared, and every dump reads it from the
// first entry: a later manager's dump therefore shows the graph the first
// one recorded. The dump goes to a process-wide stream that has no stream
// buffer, so nothing reaches a file or the console; a test may lend the
// stream a buffer to read it.

#include <cstddef>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

namespace kelvora::kvostd::app_framework {

struct module_graph_entry {
    std::string type_name;
    std::size_t parameter_count = 0;

    friend bool operator==(const module_graph_entry&, const module_graph_entry&) = default;
};

// A list of entries that several threads may append to.
class module_graph_record {
public:
    void append(module_graph_entry entry);
    std::vector<module_graph_entry> entries() const;

    // The list the workflow manager records into; never destroyed.
    static module_graph_record& process_wide();

private:
    mutable std::mutex mutex_;
    std::vector<module_graph_entry> entries_;
};

// Writes the graph of `entries` as PlantUML: "@startuml uml_dumper.png", one
// line `"A" -down-> "B"` per edge (each type's edges once, depth-first from
// the first entry), "@enduml"; every line flushed. Nothing for an empty list.
// Entries after the first entry's graph is complete are not read; a list
// that ends early gives the graph read so far.
void dump_uml(const std::vector<module_graph_entry>& entries, std::ostream& out);

// The process-wide stream the workflow manager dumps to; without a buffer
// until someone sets one with rdbuf.
std::ostream& uml_dump_stream();

}  // namespace kelvora::kvostd::app_framework
