// The feed's one-shot thread timers (no window): the symbol step after a
// connection change and the automatic reconnect. Each procedure ends its
// own timer with EndFeedTimer; the feed cancels what is still pending when
// it is destroyed, so no timer of an old feed runs on a newer one. Host
// thread only.
#ifndef ZX_AMIPLUGIN_FEED_TIMERS_H
#define ZX_AMIPLUGIN_FEED_TIMERS_H

#include <windows.h>

// The id the feed's timers ask for; without a window the system assigns
// its own and hands it to the procedure.
const UINT_PTR kFeedTimerId = 4093;

// Starts a timer of elapse milliseconds that calls procedure; its id, or 0
// when the system refused.
UINT_PTR StartFeedTimer(UINT elapse, TIMERPROC procedure);
// Ends the timer of that id (a procedure passes the id it was called with).
void EndFeedTimer(UINT_PTR id);
// Ends every timer still pending.
void CancelFeedTimers();

// How StartFeedTimer and EndFeedTimer reach the system; tests replace them
// to see the timers asked for and to fire them by hand.
using FeedTimerStarter = UINT_PTR (*)(UINT elapse, TIMERPROC procedure);
using FeedTimerEnder = void (*)(UINT_PTR id);
extern FeedTimerStarter theFeedTimerStarter;
extern FeedTimerEnder theFeedTimerEnder;

#endif
