#pragma once

// The illumination accessor on the controller's "Video" object, by the
// accessor call pattern, with the controller's video start and shutdown.
// The illumination crosses the interface as an int and the controller's
// property as a double: written as exactly that int, read back truncated
// toward zero, where NaN reads as 0 and values beyond the int range as the
// nearest int.

#include "kvoqt/com/accessor_helper.h"
#include "kvostd/illumination/illumination_accessor.h"

namespace kelvora::kvoqt::com {

class video : public kvostd::illumination::illumination_accessor, public accessor_helper {
public:
    explicit video(com_client_qt* client);

    // Starts and shuts down the controller's video.
    void start();
    void shutdown();

    // The controller's illumination as the interface's int.
    static int to_illumination(double value);

protected:
    void do_illumination(int value) override;
    int do_illumination() override;
};

}  // namespace kelvora::kvoqt::com
