#pragma once

// The workflow manager's handle on the script core: it only refers to the
// core, which the manager owns separately and destroys after this handle.
//
// Created by `create` and owned through the returned pointer, whose deleter
// destroys it.

#include <memory>

#include "kvostd/util/non_copyable.h"

namespace kelvora::kvostd::app_framework {

class script_core;

class workflow_manager_scripting : public util::non_copyable_::non_copyable {
public:
    struct deleter {
        void operator()(workflow_manager_scripting* scripting) const noexcept;
    };
    using pointer = std::unique_ptr<workflow_manager_scripting, deleter>;

    static pointer create(script_core& core);

    script_core& core() const noexcept { return *core_; }

private:
    explicit workflow_manager_scripting(script_core& core) noexcept : core_(&core) {}
    ~workflow_manager_scripting() = default;

    script_core* core_;
};

}  // namespace kelvora::kvostd::app_framework
