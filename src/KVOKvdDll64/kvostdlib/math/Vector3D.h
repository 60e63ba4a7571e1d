#pragma once

// Three coordinates x, y and z, as a parameter value carries them.

namespace kelvora {
namespace kvostdlib {
namespace math {

struct CVector3D {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    friend bool operator==(const CVector3D&, const CVector3D&) = default;
};

}  // namespace math
}  // namespace kvostdlib
}  // namespace kelvora
