/*
 * Starts and ends the feed's timers through two replaceable function pointers and keeps the ids
 * still running in one shared list, which lets CancelFeedTimers end them together.
 */
#include "feed_timers.h"

#include <algorithm>
#include <vector>

namespace {

UINT_PTR SystemStart(UINT elapse, TIMERPROC procedure) {
  return SetTimer(nullptr, kFeedTimerId, elapse, procedure);
}

void SystemEnd(UINT_PTR id) {
  KillTimer(nullptr, id);
}

std::vector<UINT_PTR> pending;

}  // namespace

FeedTimerStarter theFeedTimerStarter = SystemStart;
FeedTimerEnder theFeedTimerEnder = SystemEnd;

UINT_PTR StartFeedTimer(UINT elapse, TIMERPROC procedure) {
  const UINT_PTR id = theFeedTimerStarter(elapse, procedure);
  if (id) {
    try {
      pending.push_back(id);
    } catch (...) {
      // Not tracked: the timer still ends itself when it fires.
    }
  }
  return id;
}

void EndFeedTimer(UINT_PTR id) {
  theFeedTimerEnder(id);
  pending.erase(std::remove(pending.begin(), pending.end(), id), pending.end());
}

void CancelFeedTimers() {
  std::vector<UINT_PTR> ids;
  // Emptied before the loop, so an ender that starts or ends timers cannot disturb the iteration.
  ids.swap(pending);
  for (UINT_PTR id : ids) theFeedTimerEnder(id);
}
