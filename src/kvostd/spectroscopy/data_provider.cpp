/*
 * Binds a provider to its source, stored before connect_source runs, and disconnects on
 * destruction.
 */
#include "kvostd/spectroscopy/data_provider.h"

namespace kelvora::kvostd::spectroscopy {

data_provider::~data_provider() {
    connections_.clear();
}

void data_provider::set_source(data_provider_xy& source) {
    source_ = &source;
    connect_source(source);
}

}  // namespace kelvora::kvostd::spectroscopy
