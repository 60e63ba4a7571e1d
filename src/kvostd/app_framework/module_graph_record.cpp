/*
 * Keeps a mutex-guarded list of resolution entries and turns such a list back into a graph that it
 * prints as PlantUML. dump_uml has graph_builder consume the entries recursively, each entry's
 * parameter count telling how many of the following subtrees belong to it, and then write_edges
 * walks the resulting nodes. The builder owns the nodes, so it must stay alive until the edges are
 * written.
 */
#include "kvostd/app_framework/module_graph_record.h"

#include <map>
#include <memory>
#include <ostream>

namespace kelvora::kvostd::app_framework {

void module_graph_record::append(module_graph_entry entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(entry));
}

std::vector<module_graph_entry> module_graph_record::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so a caller can walk it while other threads append.
    return entries_;
}

module_graph_record& module_graph_record::process_wide() {
    // Never destroyed: a manager may be built or destroyed while statics are
    // torn down.
    static module_graph_record* record = new module_graph_record;
    return *record;
}

namespace {

struct graph_node {
    std::string name;
    std::vector<graph_node*> children;
};

class graph_builder {
public:
    // Keeps a reference, so the vector must outlive the builder and stay unchanged while build()
    // runs.
    explicit graph_builder(const std::vector<module_graph_entry>& entries) : entries_(entries) {}

    graph_node* build() {
        const module_graph_entry& first = entries_.front();
        graph_node* root = add_node(first.type_name);
        next_ = 1;
        fill(*root, first.parameter_count);
        return root;
    }

private:
    graph_node* add_node(const std::string& name) {
        // Each node has its own allocation, so the pointers held in children stay valid when
        // nodes_ grows.
        nodes_.push_back(std::make_unique<graph_node>(graph_node{name, {}}));
        return nodes_.back().get();
    }

    // Each node is created once, so the nodes built so far are exactly the
    // tree's nodes: finding a name among them is the search through the
    // tree.
    graph_node* find(const std::string& name) const {
        for (const auto& node : nodes_)
            if (node->name == name) return node.get();
        return nullptr;
    }

    // False once the entries have run out.
    bool fill(graph_node& node, std::size_t parameter_count) {
        // With the entries A(2), C(1), D(0), B(0), A takes C, the recursion for C takes D, and A's
        // second turn takes B.
        for (std::size_t i = 0; i < parameter_count; ++i) {
            if (next_ >= entries_.size()) return false;
            const module_graph_entry& entry = entries_[next_++];
            // A known name adds only an edge and reads no arguments, because none were recorded
            // for a repeat; descending here would take entries that belong to later siblings.
            if (graph_node* known = find(entry.type_name)) {
                node.children.push_back(known);
                continue;
            }
            graph_node* child = add_node(entry.type_name);
            node.children.push_back(child);
            if (!fill(*child, entry.parameter_count)) return false;
        }
        return true;
    }

    const std::vector<module_graph_entry>& entries_;
    std::vector<std::unique_ptr<graph_node>> nodes_;
    std::size_t next_ = 0;
};

void write_edges(const graph_node& node, std::map<std::string, bool>& visited, std::ostream& out) {
    bool& seen = visited[node.name];
    if (seen) return;
    // Marked before descending, so a cycle in the graph ends and a shared type prints its edges
    // once.
    seen = true;
    for (const graph_node* child : node.children)
        out << '"' << node.name << "\" -down-> \"" << child->name << '"' << std::endl;
    for (const graph_node* child : node.children) write_edges(*child, visited, out);
}

}  // namespace

void dump_uml(const std::vector<module_graph_entry>& entries, std::ostream& out) {
    if (entries.empty()) return;
    graph_builder builder(entries);
    const graph_node* root = builder.build();
    out << "@startuml uml_dumper.png" << std::endl;
    std::map<std::string, bool> visited;
    write_edges(*root, visited, out);
    out << "@enduml" << std::endl;
}

std::ostream& uml_dump_stream() {
    static std::ostream* stream = new std::ostream(nullptr);
    return *stream;
}

}  // namespace kelvora::kvostd::app_framework
