#pragma once

// The cantilever list accessor on the controller's "CantileverList" object.
// The count is the list's "Count"; a record is read in one access of
// thirteen calls, so that no other call comes between the reads of one
// cantilever: "GUID", "name", "Manufacturer", then the list's "Property"
// numbers 2, 0, 1, 7, 8, 9, 4, 3, 6, 5 of the index. Every record read is
// logged at debug level under "com::cantilever_list", connected or not.

#include <cstdint>
#include <string>

#include "kvoqt/com/accessor_helper.h"
#include "kvostd/controller/cantilever_list_accessor.h"

namespace kelvora::kvoqt::com {

class cantilever_list : public kvostd::controller::cantilever_list_accessor, public accessor_helper {
public:
    explicit cantilever_list(com_client_qt* client);

    // The controller's shape number: 1.0 and 2.0 name a shape, anything else is shape 0.
    static kvostd::controller::cantilever_type::shape_type shape_for(double number);
    // "uuid:… name: … manufacturer: … spring_constant_: …" up to the tip
    // radius, numbers as a stream writes them in the classic locale.
    static std::string record_text(const kvostd::controller::cantilever_type& cantilever);

protected:
    std::uint64_t do_count() override;
    kvostd::controller::cantilever_type do_cantilever_by_id(std::uint64_t index) override;
};

}  // namespace kelvora::kvoqt::com
