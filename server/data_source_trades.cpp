// CZxDataSource's trades stream: the data manager's trades become ZxTick
// arrays, oldest first, sent to every IZxTicks listener of the symbol.
#include <memory>
#include <new>

#include "com_ptr.h"
#include "data_source_market.h"
#include "exception_boundary.h"
#include "packed_time.h"

void ConvertTrade(const zx_dm_trade& trade, ZxTick* tick)
{
    ZeroRecord(tick);
    tick->datetime = PackedTimeToDate(trade.time);
    tick->price = trade.price;
    tick->volume = trade.volume;
    tick->tradeno = trade.tradeno;
    tick->action = trade.action;
    tick->open_int = trade.open_int;
}

void ConvertTrades(const zx_dm_trade* trades, int count, ZxTick* ticks)
{
    for (int i = 0; i < count; ++i)
        ConvertTrade(trades[i], &ticks[count - 1 - i]);
}

void CZxDataSource::TradeSymbol::AddTrades(const char* exchange, const char* security, ZxTick* ticks, LONG count)
{
    Utils::Log(Utils::LOG_INFO, "CZxDataSource::TradeSymbol::AddTrades... [%s , %s , %d]", exchange, security,
                  static_cast<int>(count));
    // The newest trade is cached before the listeners are called, so that a
    // listener joining during one of the calls gets it as its replay (the
    // walk below does not reach listeners added meanwhile).
    if (count >= 1)
        CopyRecord(&lastTrade, ticks[count - 1]);
    SymbolRecordPin pin(this);
    ListenerWalk walk(&listeners);
    while (ListenerEntry* entry = walk.Next()) {
        // Our own reference: a Remove during the call releases the entry's.
        comkit::ComPtr<IZxTicks> sink(static_cast<IZxTicks*>(entry->sink));
        if (SUCCEEDED(sink->AddTrades(symbol, ticks, count)))
            continue;
        Utils::Log(Utils::LOG_INFO, "CZxDataSource::TradeSymbol::AddTrades... [%s , %s , %d] _failed ", exchange,
                      security, static_cast<int>(count));
        ListenerListRemove(&listeners, entry);
        Utils::Log(Utils::LOG_INFO, "CZxDataSource::TradeSymbol::AddTrades... [%s , %s , %d] _listener disconnected  ",
                      exchange, security, static_cast<int>(count));
    }
    Utils::Log(Utils::LOG_INFO, "CZxDataSource::TradeSymbol::AddTrades... [%s , %s , %d] _done", exchange, security,
                  static_cast<int>(count));
}

void add_trades(void* user, zx_dm_connection*, int, const char* exchange, const char* security,
                const zx_dm_trade* trades, int count)
try {
    auto* record = static_cast<CZxDataSource::TradeSymbol*>(user);
    if (count < 0 || (count > 0 && !trades))
        return;
    // Messages of a few trades need no allocation.
    ZxTick local[32];
    std::unique_ptr<ZxTick[]> allocated;  // freed also when an exception ends the call
    ZxTick* ticks = nullptr;
    if (count > static_cast<int>(sizeof local / sizeof local[0])) {
        allocated.reset(ticks = new (std::nothrow) ZxTick[count]);
        if (!ticks) {
            Utils::Log(Utils::LOG_ERROR, "::add_trades [%s|%s] no memory for %d trades", exchange, security, count);
            return;
        }
    } else if (count > 0) {
        ticks = local;
    }
    ConvertTrades(trades, count, ticks);
    for (int i = 0; i < count; ++i) {
        const zx_dm_trade& trade = trades[i];
        Utils::Log(Utils::LOG_INFO, "::add_trades [%d / %d][ %s|%s|%f|%f|%lld|%llx|%d]", count - 1 - i, count,
                      exchange, security, trade.price, trade.volume, static_cast<long long>(trade.tradeno),
                      static_cast<unsigned long long>(trade.time), static_cast<int>(trade.action));
    }
    record->AddTrades(exchange, security, ticks, count);
} catch (...) {
    LogCallbackException("::add_trades", "trades dropped");
}
