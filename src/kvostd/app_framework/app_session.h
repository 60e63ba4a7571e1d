#pragma once

// One experiment session of the application, as the application object sees
// it. The application core implements it; the application object owns the
// one session from `app::start` on.

#include "kvostd/util/non_copyable.h"

namespace kelvora::kvostd::app_framework {

class app_session : public util::non_copyable {
public:
    virtual ~app_session() = default;

    // The meaning of the flag belongs to the implementation.
    virtual void start(bool flag) = 0;
    virtual bool is_starting() = 0;
    virtual bool is_started() = 0;
    virtual void stop() = 0;
    virtual void save() = 0;
    virtual void do_from_file() = 0;
};

}  // namespace kelvora::kvostd::app_framework
