#pragma once
// Common definitions of the platform layers.

namespace zirk::platform {
// Version of the layer set, shown nowhere; keeps the library non-empty.
inline constexpr int LayerVersion = 1;
}
