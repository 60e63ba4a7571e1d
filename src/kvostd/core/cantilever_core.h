#pragma once

// The cantilever core: the controller's cantilever list as init() read it,
// and the selected cantilever as a property. Every selection, the default
// one included, goes on to the controller's scan head on the thread that
// makes it. init() acts once, even when the controller was not connected and
// the list came back empty.

#include <memory>
#include <vector>

#include "kvostd/app_framework/core_module_base.h"
#include "kvostd/controller/cantilever_type.h"
#include "kvostd/util/sci_property_base.h"
#include "kvostd/util/sci_property_element_value.h"

namespace kelvora::kvostd::core {

class com_core;
class cantilever_core_impl;

class cantilever_core final : public app_framework::core_module_base<cantilever_core> {
public:
    using cantilever_property = util::sci_property_base<util::sci_property_element_value<controller::cantilever_type>>;

    // No controller access here.
    explicit cantilever_core(com_core& com);
    ~cantilever_core() override;

    void init();
    cantilever_property& cantilever_type();
    const std::vector<controller::cantilever_type>& cantilevers() const;

private:
    std::unique_ptr<cantilever_core_impl> impl_;
};

}  // namespace kelvora::kvostd::core
