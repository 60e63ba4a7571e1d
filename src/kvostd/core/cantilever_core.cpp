/*
 * Loads the cantilever list from the controller once and keeps the selected cantilever in an
 * observable property. Each change of that property is passed on to the scan head through a
 * connection made in init(). The first entry of the list becomes the default.
 */
#include "kvostd/core/cantilever_core.h"

#include "kvostd/controller/cantilever_list_accessor.h"
#include "kvostd/controller/scanhead_accessor.h"
#include "kvostd/core/com_core.h"
#include "kvostd/util/log.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::core {

namespace {
constexpr const char* cantilever_core_logger = "cantilever_core_impl";
}  // namespace

class cantilever_core_impl {
public:
    cantilever_core_impl(controller::cantilever_list_accessor& list, controller::scanhead_accessor& scanhead)
        : list_accessor_(list), scanhead_(scanhead) {}

    void init() {
        // Later calls return here, so the list is not read again, even if it was empty the first
        // time.
        if (initialized_) return;
        initialized_ = true;
        util::log(util::log_level::debug, cantilever_core_logger, "init()");
        cantilevers_.clear();
        const auto count = list_accessor_.count();
        // Ids are taken as running from 0 to count - 1: a count of 3 asks for 0, 1 and 2.
        for (std::uint64_t i = 0; i < count; ++i) cantilevers_.push_back(list_accessor_.cantilever_by_id(i));
        // Connected before the default is selected, so the default reaches
        // the scan head too. The handle is kept: dropping it disconnects.
        selection_connection_ = selected_.value_changed().connect(
            [this](const controller::cantilever_type& c) { scanhead_.cantilever(c); });
        // The connection is already in place, so a selection made later still reaches the scan
        // head; until then the property keeps its default-constructed value.
        if (cantilevers_.empty()) {
            util::log(util::log_level::error, cantilever_core_logger, "init() cantilever list empty ");
            return;
        }
        selected_.set_value(cantilevers_.front(), true);
        util::log(util::log_level::debug, cantilever_core_logger,
                  "init() default cantilever " + cantilevers_.front().name);
    }

    cantilever_core::cantilever_property selected_{controller::cantilever_type{}};
    controller::cantilever_list_accessor& list_accessor_;
    controller::scanhead_accessor& scanhead_;
    std::vector<controller::cantilever_type> cantilevers_;
    bool initialized_ = false;
    // Declared after selected_, so it is destroyed before the property it is connected to.
    tolvo::sigslot_connection selection_connection_;
};

cantilever_core::cantilever_core(com_core& com)
    : core_module_base("cantilever_core"),
      impl_(std::make_unique<cantilever_core_impl>(com.cantilever_list(), com.scanhead())) {}

cantilever_core::~cantilever_core() = default;

void cantilever_core::init() { impl_->init(); }

// Refers into the implementation and is valid as long as the core lives.
cantilever_core::cantilever_property& cantilever_core::cantilever_type() { return impl_->selected_; }

const std::vector<controller::cantilever_type>& cantilever_core::cantilevers() const { return impl_->cantilevers_; }

}  // namespace kelvora::kvostd::core
