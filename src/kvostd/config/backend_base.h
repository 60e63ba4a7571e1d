#pragma once

// Common base of the configuration backends that are plain values: a
// backend is known by the URI of its storage.
//
// Copies and moves copy the URI's text and parse it again (a move never
// throws). A default-constructed backend has the empty, invalid URI.

#include <utility>

#include "kvostd/util/uri.h"

namespace kelvora::kvostd::config {

class backend_base {
public:
    backend_base() = default;
    explicit backend_base(util::uri location) noexcept : uri_(std::move(location)) {}
    backend_base(const backend_base&) = default;
    backend_base(backend_base&&) noexcept = default;
    backend_base& operator=(const backend_base&) = default;
    backend_base& operator=(backend_base&&) noexcept = default;
    virtual ~backend_base() = default;

    // Same validity and same text.
    virtual bool has_uri(const util::uri& other) const { return uri_ == other; }

    util::uri uri() const { return uri_; }

protected:
    util::uri uri_;
};

}  // namespace kelvora::kvostd::config
