// Numbers handed to the host's 32-bit integer fields. The server program
// sends volumes and sizes as doubles, and the host's legacy records hold
// floats; a value outside the 32-bit range would wrap (or be undefined) if
// converted plainly, so it is clamped to the nearest end instead.
#ifndef ZX_AMIPLUGIN_HOST_NUMBERS_H
#define ZX_AMIPLUGIN_HOST_NUMBERS_H

#include <cstdint>

// Truncated toward zero and clamped to the 32-bit range; NaN counts as 0.
inline int32_t ClampToInt32(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

#endif
