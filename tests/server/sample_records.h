// Records the test server sends through the proxy/stub and the client test
// expects to receive field for field.
#ifndef ZX_TESTS_SAMPLE_RECORDS_H
#define ZX_TESTS_SAMPLE_RECORDS_H

#include "zarnocom2.h"

namespace samples {

inline ZxTick Tick(int i)
{
    ZxTick tick = {};
    tick.datetime = 40953.75 + i;
    tick.price = 101.25 + i;
    tick.volume = 3 + i;
    tick.tradeno = 0x123456789ALL + i;
    tick.action = i == 0 ? 0 : ZxOrder_Action_Sell;  // 0: no side given
    tick.open_int = 0.5 * i;
    return tick;
}

inline ZxBidAsk Level(int i)
{
    ZxBidAsk level = {10.5 - i, 100.0 + i};
    return level;
}

inline ZxQuote2 Quote2()
{
    ZxQuote2 quote = {};
    double* values = &quote.datetime;
    for (int i = 0; i < 17; ++i)
        values[i] = 1000.0 + i;
    quote.high_limit = 2001.5;
    quote.low_limit = 2002.5;
    quote.trading_status = -7;
    quote.volat = 2003.5;
    quote.theor_price = 2004.5;
    return quote;
}

// Texts of the BSTR fields: a symbol, a short name outside ASCII.
const wchar_t kSymbol[] = L"SBER";
const wchar_t kShortName[] = L"\x0421\x0431\x0435\x0440\x0431\x0430\x043D\x043A";
const wchar_t kPortfolio[] = L"MCE1001";

inline ZxOrder Order(BSTR symbol, BSTR portfolio)
{
    ZxOrder order = {};
    order.state = ZxOrder_State_ContragentReject;
    order.action = ZxOrder_Action_Short;
    order.type = ZxOrder_Type_StopLimit;
    order.validity = ZxOrder_Validity_Gtc;
    order.price = 250.5;
    order.amount = 10;
    order.stop = 249.5;
    order.filled = 4;
    order.datetime = 40953.5;
    order.orderid = -0x7000000000000001LL;
    order.orderno = 0x7FFFFFFFFFFFFFFFLL;
    order.status_mask = 0x40000001;
    order.cookie = -5;
    order.reserved = 0;
    order.symbol = symbol;
    order.portfolio = portfolio;
    return order;
}

}  // namespace samples

#endif
