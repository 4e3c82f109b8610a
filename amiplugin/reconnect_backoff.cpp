/*
 * Doubles the wait per attempt: 3000, 6000, up to 48000, then 60000 ms; the eleventh call gives 0.
 */
#include "reconnect_backoff.h"

UINT ReconnectBackoff::NextWait() {
  if (attempts >= kMaxAttempts) return 0;
  UINT wait = kFirstWait;
  for (int i = 0; i < attempts && wait < kLongestWait; ++i) wait *= 2;
  ++attempts;
  return wait < kLongestWait ? wait : kLongestWait;
}
