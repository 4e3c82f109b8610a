// The waits of the automatic reconnect after a connection the user did not
// end: 3000 ms before the first attempt, twice as long before each further
// one up to a minute, and no more attempts after ten failed ones (a wrong
// password would otherwise log in every few seconds for ever). A
// successful connect or a user's Start begins the count again.
#ifndef ZX_AMIPLUGIN_RECONNECT_BACKOFF_H
#define ZX_AMIPLUGIN_RECONNECT_BACKOFF_H

#include <windows.h>

class ReconnectBackoff {
 public:
  static const UINT kFirstWait = 3000;
  static const UINT kLongestWait = 60000;
  static const int kMaxAttempts = 10;

  // The wait before the next attempt in milliseconds, counting it as made;
  // 0 once kMaxAttempts have been made since the last Reset.
  UINT NextWait();
  void Reset() { attempts = 0; }
  int Attempts() const { return attempts; }

 private:
  int attempts = 0;
};

#endif
