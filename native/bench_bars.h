// Benchmarks of bar aggregation, registered by the benchmark's main.
#ifndef ZX_NATIVE_BENCH_BARS_H
#define ZX_NATIVE_BENCH_BARS_H

#include <map>
#include <string>

// bars/aggregate/<interval>: base bars per second, a day of 1-minute bars
// aggregated into each of the fourteen intervals as a history request
// takes them from a block; bars/live: trades per second folded into a
// live 1-minute series with one listener's bar reported per batch.
void register_bar_benchmarks();
// The table of the bar rates, from the items per second of the runs.
void print_bar_table(const std::map<std::string, double> &items_per_second);

#endif
