#pragma once

// The base of the providers that consume the force curves of an XY provider
// (data_provider_xy) and derive results from them, one per curve.
//
// A derived provider is bound once, right after construction, with
// set_source: the source is remembered (not owned; it must outlive this
// provider) and handed to connect_source, where the derived provider connects
// its handlers to the source's curve signals and keeps every connection in
// connections_. Destroying the base disconnects whatever is still held there;
// a derived provider whose handlers use its own members disconnects earlier,
// in its own destructor.
//
// recalculate runs one named calculation over every curve of a phase; the
// context is passed through untouched to the observers of the results.

#include <string>

#include "kvostd/spectroscopy/data_set.h"
#include "kvostd/util/non_copyable.h"
#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::spectroscopy {

class data_provider_xy;

class data_provider : util::non_copyable {
public:
    data_provider() = default;
    virtual ~data_provider();

    virtual void recalculate(data_set::phase phase, data_set::signal signal, const std::string& calculator_name,
                             void* context) = 0;

    // Connects the handlers to the source's signals and keeps the
    // connections in connections_. Each call connects once more.
    virtual void connect_source(data_provider_xy& source) = 0;

    // Stores the source and connects to it; called once.
    void set_source(data_provider_xy& source);

    // Every provider has a signal of its own; none of this library's
    // providers emits it.
    tolvo::sigslot_unorderedslots::signal<void()> changed_;

protected:
    data_provider_xy* source_ = nullptr;
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace kelvora::kvostd::spectroscopy
