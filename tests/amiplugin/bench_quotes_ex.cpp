// GetQuotesEx on a cache of 100,000 bars, timed (a tool, not a test;
// scripts/bench-quotes-ex runs it): the time one call of the host takes to
// have the feed's cache of a symbol copied into its array once the cache
// is filled, as it does at every streaming refresh, for host arrays of
// 100,000 and of 500 records; and the legacy GetQuotes on the same cache.
//
//   bench_quotes_ex.exe [rounds]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ami_data_feed.h"
#include "bar_time.h"
#include "bench_clock.h"
#include "host_quotes.h"

namespace {

const int kBars = 100000;

// A connected feed with SBER's cache of kBars one-minute bars.
std::unique_ptr<CAmiDataFeed> FilledFeed() {
  std::unique_ptr<CAmiDataFeed> feed(new CAmiDataFeed());
  feed->mStatusCode = kFeedConnected;
  std::unique_ptr<BarCache> cache(new BarCache(kBars, 60, true));
  SYSTEMTIME t;
  SystemTimeFromSeconds(int64_t(13e9), t);  // a day in 2012
  const int64_t first = SecondsSince1601(t);
  for (int i = 0; i < kBars; ++i) {
    HostQuotation& r = cache->Append();
    SystemTimeFromSeconds(first + 60 * int64_t(i), t);
    WriteQuotationDate(r, t, true);
    r.open = r.high = r.low = r.close = 100.0f + float(i % 100) / 100;
    r.volume = float(10 + i % 50);
  }
  feed->mBarCaches["SBER"] = std::move(cache);
  return feed;
}

template <typename Call>
void Time(const char* what, int rounds, Call call) {
  int result = call();  // the first call warms the caches
  const double start = bench::Now();
  for (int round = 0; round < rounds; ++round) result = call();
  const double seconds = (bench::Now() - start) / rounds;
  std::printf("  %-40s %9.3f ms per call, %6.2f ns per record (%d records)\n", what, seconds * 1e3,
              result > 0 ? seconds * 1e9 / result : 0.0, result);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  std::unique_ptr<CAmiDataFeed> feed = FilledFeed();
  std::printf("GetQuotesEx on a cache of %d bars (%d rounds)\n", kBars, rounds);
  std::vector<HostQuotation> all(kBars), recent(500);
  std::vector<HostLegacyQuotation> legacy(kBars);
  Time("host array of 100000 records:", rounds,
       [&] { return HostQuotesEx("SBER", 60, kBars - 1, kBars, all.data()); });
  Time("host array of 500 records:", rounds * 100,
       [&] { return HostQuotesEx("SBER", 60, 499, 500, recent.data()); });
  Time("GetQuotes, legacy, 100000 records:", rounds,
       [&] { return HostQuotesLegacy("SBER", 60, kBars - 1, kBars, legacy.data()); });
  return 0;
}
