// Order books ordered, timed (a tool, not a test; scripts/bench-book runs
// it): the data source's FillBook turning the rows of one book message into
// its bids (highest first) and asks (lowest first), for books of 10^4, 10^5
// and 10^6 rows, the rows once in random order and once already in book
// order. The main thread, and so every client, waits this long per message.
//
//   bench_market_book.exe [largest row count]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_clock.h"
#include "data_source.h"
#include "data_source_market.h"

namespace {

using bench::Now;

// Half bids below 100, half asks above, on a grid of 0.01 with many rows
// per price; shuffled, or bids from the highest and asks from the lowest.
std::vector<zx_dm_book_row> BookRows(int count, bool shuffled)
{
    std::vector<zx_dm_book_row> rows(count);
    for (int i = 0; i < count; ++i) {
        const bool bid = i % 2 == 0;
        const int step = i / 2 / 4;  // four rows per price
        rows[i].side = bid ? 'B' : 'A';
        rows[i].price = bid ? 99.99 - 0.01 * step : 100.01 + 0.01 * step;
        rows[i].volume = 1.0 + i % 7;
    }
    if (shuffled)
        std::shuffle(rows.begin(), rows.end(), std::mt19937(20120214));
    return rows;
}

void BenchFillBook(int largest)
{
    std::printf("FillBook: the rows of one book message into sorted bids and asks\n");
    for (int count = 10000; count <= largest; count *= 10) {
        for (int shuffled = 1; shuffled >= 0; --shuffled) {
            const std::vector<zx_dm_book_row> rows = BookRows(count, shuffled != 0);
            CZxDataSource::BidSymbol book;
            FillBook(&book, rows.data(), count);  // the arrays, once
            const int rounds = count >= 1000000 ? 3 : 1000000 / count;
            const double start = Now();
            HRESULT hr = S_OK;
            for (int round = 0; round < rounds && SUCCEEDED(hr); ++round)
                hr = FillBook(&book, rows.data(), count);
            const double seconds = (Now() - start) / rounds;
            std::printf("   %8d rows, %-13s %9.3f ms per book, %7.1f ns per row%s\n", count,
                        shuffled ? "random order:" : "book order:", seconds * 1e3, seconds * 1e9 / count,
                        SUCCEEDED(hr) ? "" : " (no memory)");
            delete[] book.bids;
            delete[] book.asks;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const int largest = argc > 1 ? atoi(argv[1]) : 1000000;
    BenchFillBook(largest);
    return 0;
}
