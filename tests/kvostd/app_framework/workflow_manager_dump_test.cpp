// The process-wide list of graph entries is never cleared, so this test runs
// in a program of its own, where it is the first to record.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "kvostd/app_framework/core_module_base.h"
#include "kvostd/app_framework/workflow_manager_base.h"

namespace dump_graph {

using namespace kelvora::kvostd::app_framework;

class leaf : public core_module_base<leaf> {
public:
    leaf() : core_module_base("leaf") {}
};

class first_root : public core_module_base<first_root> {
public:
    explicit first_root(leaf&) : core_module_base("first_root") {}
};

class second_root : public core_module_base<second_root> {
public:
    second_root(leaf&, leaf&) : core_module_base("second_root") {}
};

using table = binding_table<shared_binding<script_core>, shared_binding<leaf>, shared_binding<first_root, leaf>,
                            shared_binding<second_root, leaf, leaf>>;

template <class Root>
class dumping_manager : public workflow_manager_base<table, Root> {
public:
    dumping_manager() : workflow_manager_base<table, Root>("dumping_manager") {}
};

template <class Root>
std::string dump_of_new_manager() {
    std::ostringstream dump;
    std::ostream& stream = uml_dump_stream();
    stream.rdbuf(dump.rdbuf());
    { dumping_manager<Root> manager; }
    stream.rdbuf(nullptr);
    return dump.str();
}

TEST(WorkflowManagerDumpTest, EveryManagerDumpsFromTheFirstRecordedEntry) {
    // Without a buffer the stream swallows the dump.
    { dumping_manager<first_root> unheard; }
    EXPECT_EQ(module_graph_record::process_wide().entries().size(), 2u);

    const std::string first_graph =
        "@startuml uml_dumper.png\n"
        "\"class dump_graph::first_root\" -down-> \"class dump_graph::leaf\"\n"
        "@enduml\n";
    EXPECT_EQ(dump_of_new_manager<first_root>(), first_graph);
    EXPECT_EQ(dump_of_new_manager<second_root>(), first_graph);
    EXPECT_EQ(module_graph_record::process_wide().entries().size(), 7u);
}

}  // namespace dump_graph
