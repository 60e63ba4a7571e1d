#pragma once

// The XML configuration backend as the core configuration keeps it: a
// shared handle on one backend_xml_impl. Copies share the implementation;
// the last copy to go releases it, which writes a cached document that holds
// unwritten stores. A default-constructed or moved-from backend_xml holds
// none.

#include <memory>
#include <utility>

#include "kvostd/config/backend_xml_impl.h"

namespace kelvora::kvostd::config {

class backend_xml {
public:
    backend_xml() = default;
    explicit backend_xml(std::shared_ptr<backend_xml_impl> impl) noexcept : impl_(std::move(impl)) {}
    backend_xml(const backend_xml&) = default;
    backend_xml(backend_xml&&) noexcept = default;
    backend_xml& operator=(const backend_xml&) = default;
    backend_xml& operator=(backend_xml&&) noexcept = default;
    virtual ~backend_xml() = default;

    const std::shared_ptr<backend_xml_impl>& impl() const { return impl_; }

private:
    std::shared_ptr<backend_xml_impl> impl_;
};

}  // namespace kelvora::kvostd::config
