// The inverse DCT's basis, as 0.5 cos(k pi / 16), written as the OpenEXR
// library writes it; shared by the four-lane and eight-lane transforms.
#pragma once

namespace exrfile {
namespace dwa_basis {

constexpr float kA = 3.535536e-01f;  // k = 4
constexpr float kB = 4.903927e-01f;  // k = 1
constexpr float kC = 4.619398e-01f;  // k = 2
constexpr float kD = 4.157349e-01f;  // k = 3
constexpr float kE = 2.777855e-01f;  // k = 5
constexpr float kF = 1.913422e-01f;  // k = 6
constexpr float kG = 9.754573e-02f;  // k = 7

}  // namespace dwa_basis
}  // namespace exrfile
