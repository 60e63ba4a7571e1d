// The cantilever environment workflow over the cantilever and measurement
// environment cores on the simulated controller (four cantilevers).

#include "kvostd/workflow/cantilever_environment_workflow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kvostd/workflow/cantilever_step_rig.h"

namespace {

namespace mt = kelvora::kvostd::mt;
namespace wf = kelvora::kvostd::workflow;
using kelvora::kvostd::util::measurement_medium;

std::size_t cantilever_list_reads(const ozu_test::cantilever_step_rig& rig) {
    std::size_t n = 0;
    for (const auto& e : rig.server->calls().entries()) n += e.object == "CantileverList" && e.member == "Count";
    return n;
}

}  // namespace

TEST(cantilever_environment_workflow, hands_out_the_cores_list_selection_medium_and_temperature) {
    ozu_test::cantilever_step_rig rig(std::make_shared<mt::instant_time_source>());
    auto& cantilever = *rig.cantilever;
    auto& environment = *rig.environment;
    wf::cantilever_environment_workflow workflow(cantilever, *rig.scan_head, environment);
    EXPECT_STREQ(workflow.module_name(), "cantilever_environment_workflow");
    int emitted = 0;
    auto listener = workflow.signals_pi().unused.connect([&] { ++emitted; });
    static_assert(sizeof(wf::cantilever_environment_workflow::signals) ==
                  sizeof(wf::cantilever_environment_workflow::signal_ref<void()>));

    // References to the cores' own values, nothing of its own.
    auto& block = workflow.properties();
    EXPECT_EQ(&block.cantilever_type_, &cantilever.cantilever_type());
    EXPECT_EQ(&block.medium_, &environment.medium());
    EXPECT_EQ(&block.temperature_, &environment.temperature());
    EXPECT_EQ(&workflow.cantilever_type(), &cantilever.cantilevers());
    EXPECT_EQ(block.medium_.get_value(), measurement_medium::air);
    EXPECT_EQ(block.temperature_.get_value(), 20.0);
    EXPECT_EQ(block.temperature_.get_unit(), "°C");
    EXPECT_TRUE(workflow.cantilever_type().empty());

    // The first init reads the controller's list and selects its first entry.
    workflow.init();
    const auto list = workflow.cantilever_type();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list.front().manufacturer, "Simulated");
    EXPECT_EQ(block.cantilever_type_.get_value(), list.front());
    EXPECT_EQ(cantilever_list_reads(rig), 1u);

    // The operator's choice, as the form makes it; a second init keeps it
    // and the list, and reads nothing.
    block.cantilever_type_.set_value(list[2], true);
    workflow.init();
    EXPECT_EQ(workflow.cantilever_type(), list);
    EXPECT_EQ(block.cantilever_type_.get_value(), list[2]);
    EXPECT_EQ(cantilever_list_reads(rig), 1u);

    // Changes made through the cores show through the references.
    cantilever.cantilever_type().set_value(list[3], true);
    environment.medium().set_value(measurement_medium::liquid, true);
    environment.temperature().set_value(21.46, true);
    EXPECT_EQ(workflow.properties().cantilever_type_.get_value(), list[3]);
    EXPECT_EQ(workflow.properties().medium_.get_value(), measurement_medium::liquid);
    EXPECT_EQ(workflow.properties().temperature_.get_value(), 21.46);
    EXPECT_EQ(&workflow.properties(), &block);

    // Nothing of all that emits the block's one signal.
    EXPECT_EQ(emitted, 0);
}
