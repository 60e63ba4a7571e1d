#pragma once

// The cantilever core's road to the controller's list of cantilever types:
// how many there are, and one record by its index (0 to count - 1).
//
// Operations block until the controller has answered; while it is not
// connected the count is 0 and a record keeps its initial state (nil
// identifier, empty texts, every number 0). A record whose identifier text
// the controller garbles throws std::runtime_error "invalid uuid string".

#include <cstdint>

#include "kvostd/controller/cantilever_type.h"

namespace kelvora::kvostd::controller {

class cantilever_list_accessor {
public:
    virtual ~cantilever_list_accessor() = default;

    std::uint64_t count() { return do_count(); }
    cantilever_type cantilever_by_id(std::uint64_t index) { return do_cantilever_by_id(index); }

protected:
    virtual std::uint64_t do_count() = 0;
    virtual cantilever_type do_cantilever_by_id(std::uint64_t index) = 0;
};

}  // namespace kelvora::kvostd::controller
