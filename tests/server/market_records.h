// Records the simulated trading server pushes in the market-data tests of
// the data source, with the sink records each must arrive as, and the
// field-by-field comparisons of those records. Every number is exact in
// binary, so the comparisons are exact too.
#ifndef ZX_TESTS_MARKET_RECORDS_H
#define ZX_TESTS_MARKET_RECORDS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "zarnocom2.h"
#include "zxsim_streams.h"

namespace market {

inline std::string Decimal(double value)
{
    char text[40];
    snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// 2012-02-14 18:16:27 plus seconds; and its OLE date.
inline uint64_t PackedAt(int seconds)
{
    return zxsim::packed_time(20120214181627ull + seconds);
}
inline double DateAt(int seconds)
{
    return 40953.0 + (65787 + seconds) / 86400.0;
}

// Trade n: numbers of its own in every field; every third trade has no
// open interest and no side, every third + 1 open interest only.
inline zxsim::SimTrade SimTradeNo(int n)
{
    zxsim::SimTrade trade;
    trade.time = PackedAt(n % 30);
    trade.price = Decimal(100.25 + n);
    trade.volume = Decimal(1.5 + n);
    trade.tradeno = 0x100000000LL * 3 + n;  // above 32 bits
    if (n % 3 != 0)
        trade.open_int = Decimal(5000.125 + n);
    if (n % 3 == 2)
        trade.action = 1 + n % 4;
    return trade;
}
inline ZxTick TickNo(int n)
{
    ZxTick tick = {};
    tick.datetime = DateAt(n % 30);
    tick.price = 100.25 + n;
    tick.volume = 1.5 + n;
    tick.tradeno = 0x100000000LL * 3 + n;
    tick.open_int = n % 3 != 0 ? 5000.125 + n : 0.0;
    tick.action = n % 3 == 2 ? 1 + n % 4 : 0;
    return tick;
}

// A group as the server sends it, newest first: trades first..last arrive
// as last, last-1, ... first.
inline std::string TradesGroup(int id, int first, int last)
{
    std::vector<zxsim::SimTrade> trades;
    for (int n = last; n >= first; --n)
        trades.push_back(SimTradeNo(n));
    return zxsim::trades_group(id, trades);
}

// Quote n in the long form: each of its 33 items a value of its own.
inline zxsim::SimQuote SimQuoteNo(int n)
{
    const double base = 1000.0 * (n + 1);
    zxsim::SimQuote q;
    q.open = Decimal(base + 1.25);
    q.high = Decimal(base + 2.25);
    q.low = Decimal(base + 3.25);
    q.close = Decimal(base + 4.25);
    q.time = PackedAt(n % 30);
    q.last = Decimal(base + 6.25);
    q.size = Decimal(base + 7.25);
    q.volume = Decimal(base + 8.25);
    q.bid = Decimal(base + 9.25);
    q.ask = Decimal(base + 10.25);
    q.bidsize = Decimal(base + 11.25);
    q.asksize = Decimal(base + 12.25);
    q.extra1 = Decimal(base + 13.25);
    q.extra2 = Decimal(base + 14.25);
    q.extra3 = Decimal(base + 15.25);
    q.open_int = Decimal(base + 16.25);
    q.extra5 = Decimal(base + 17.25);
    q.volat = Decimal(base + 18.25);
    q.extra4 = Decimal(base + 19.25);
    q.extra_int1 = 20 + n;
    q.extra_time1 = PackedAt(21);
    q.extra_time2 = PackedAt(22);
    q.theor_price = Decimal(base + 23.25);
    q.go_buy = Decimal(base + 24.25);
    q.go_sell = Decimal(base + 25.25);
    q.go_base_backed = Decimal(base + 26.25);
    q.go_base = Decimal(base + 27.25);
    q.trading_status = -(28 + n);
    q.low_limit = Decimal(base + 29.25);
    q.high_limit = Decimal(base + 30.25);
    q.extra_int2 = 31;
    q.extra6 = Decimal(base + 32.25);
    q.extra_int3 = 33;
    return q;
}
inline ZxQuote2 Quote2No(int n)
{
    const double base = 1000.0 * (n + 1);
    ZxQuote2 q = {};
    q.datetime = DateAt(n % 30);
    q.open = base + 1.25;
    q.high = base + 2.25;
    q.low = base + 3.25;
    q.close = base + 4.25;
    q.last = base + 6.25;
    q.volume = base + 8.25;
    q.size = base + 7.25;
    q.bid = base + 9.25;
    q.ask = base + 10.25;
    q.bidsize = base + 11.25;
    q.asksize = base + 12.25;
    q.open_int = base + 16.25;
    q.go_buy = base + 24.25;
    q.go_sell = base + 25.25;
    q.go_base = base + 27.25;
    q.go_base_backed = base + 26.25;
    q.high_limit = base + 30.25;
    q.low_limit = base + 29.25;
    q.trading_status = -(28 + n);
    q.volat = base + 18.25;
    q.theor_price = base + 23.25;
    return q;
}
// The short form carries the first seventeen fields of the long one.
inline ZxQuote QuoteNo(int n)
{
    const ZxQuote2 q2 = Quote2No(n);
    ZxQuote q;
    memcpy(&q, &q2, sizeof q);
    return q;
}

// Book n: bids and asks interleaved and out of order, as rows may come.
inline std::vector<zxsim::SimRow> SimBookNo(int n, int levels = 3)
{
    std::vector<zxsim::SimRow> rows;
    for (int i = 0; i < levels; ++i) {
        const int k = i % 2 == 0 ? i / 2 : levels - 1 - i / 2;  // 0, levels-1, 1, levels-2 ...
        rows.push_back({1, Decimal(100.0 + n - k * 0.25), Decimal(10.0 + k)});
        rows.push_back({2, Decimal(100.5 + n + k * 0.25), Decimal(20.0 + k)});
    }
    return rows;
}
inline std::vector<ZxBidAsk> BidsNo(int n, int levels = 3)
{
    std::vector<ZxBidAsk> bids;
    for (int k = 0; k < levels; ++k)
        bids.push_back({100.0 + n - k * 0.25, 10.0 + k});
    return bids;
}
inline std::vector<ZxBidAsk> AsksNo(int n, int levels = 3)
{
    std::vector<ZxBidAsk> asks;
    for (int k = 0; k < levels; ++k)
        asks.push_back({100.5 + n + k * 0.25, 20.0 + k});
    return asks;
}

// ---------------------------------------------------------------------------
// Field-by-field comparisons. The padding between fields crosses processes
// with the record, so the received record's padding must be zero bytes.

// The bytes of record from offset `from` up to `to`, in hexadecimal.
template <class Record>
std::string BytesBetween(const Record& record, size_t from, size_t to)
{
    static const char kDigits[] = "0123456789abcdef";
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
    std::string text;
    for (size_t i = from; i < to; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}
inline std::string PaddingOf(const ZxTick& tick)
{
    return BytesBetween(tick, offsetof(ZxTick, action) + sizeof tick.action, offsetof(ZxTick, open_int));
}
inline std::string PaddingOf(const ZxQuote2& quote)
{
    return BytesBetween(quote, offsetof(ZxQuote2, trading_status) + sizeof quote.trading_status,
                        offsetof(ZxQuote2, volat));
}

inline void ExpectTick(const ZxTick& want, const ZxTick& got, const std::string& where)
{
    SCOPED_TRACE(where);
    EXPECT_EQ(want.datetime, got.datetime);
    EXPECT_EQ(want.price, got.price);
    EXPECT_EQ(want.volume, got.volume);
    EXPECT_EQ(want.tradeno, got.tradeno);
    EXPECT_EQ(want.action, got.action);
    EXPECT_EQ(want.open_int, got.open_int);
    EXPECT_EQ("00000000", PaddingOf(got));
}

inline void ExpectTicks(const std::vector<ZxTick>& want, const std::vector<ZxTick>& got)
{
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i)
        ExpectTick(want[i], got[i], "tick " + std::to_string(i));
}

// ZxQuote is the head of ZxQuote2: one comparison for both.
template <class Quote>
void ExpectQuoteHead(const Quote& want, const Quote& got)
{
    EXPECT_EQ(want.datetime, got.datetime);
    EXPECT_EQ(want.open, got.open);
    EXPECT_EQ(want.high, got.high);
    EXPECT_EQ(want.low, got.low);
    EXPECT_EQ(want.close, got.close);
    EXPECT_EQ(want.last, got.last);
    EXPECT_EQ(want.volume, got.volume);
    EXPECT_EQ(want.size, got.size);
    EXPECT_EQ(want.bid, got.bid);
    EXPECT_EQ(want.ask, got.ask);
    EXPECT_EQ(want.bidsize, got.bidsize);
    EXPECT_EQ(want.asksize, got.asksize);
    EXPECT_EQ(want.open_int, got.open_int);
    EXPECT_EQ(want.go_buy, got.go_buy);
    EXPECT_EQ(want.go_sell, got.go_sell);
    EXPECT_EQ(want.go_base, got.go_base);
    EXPECT_EQ(want.go_base_backed, got.go_base_backed);
}

inline void ExpectQuote(const ZxQuote& want, const ZxQuote& got)
{
    ExpectQuoteHead(want, got);
}

inline void ExpectQuote2(const ZxQuote2& want, const ZxQuote2& got)
{
    ExpectQuoteHead(want, got);
    EXPECT_EQ(want.high_limit, got.high_limit);
    EXPECT_EQ(want.low_limit, got.low_limit);
    EXPECT_EQ(want.trading_status, got.trading_status);
    EXPECT_EQ(want.volat, got.volat);
    EXPECT_EQ(want.theor_price, got.theor_price);
    EXPECT_EQ("00000000", PaddingOf(got));
}

inline void ExpectLevels(const std::vector<ZxBidAsk>& want, const std::vector<ZxBidAsk>& got)
{
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(want[i].price, got[i].price) << "level " << i;
        EXPECT_EQ(want[i].volume, got[i].volume) << "level " << i;
    }
}

}  // namespace market

#endif
