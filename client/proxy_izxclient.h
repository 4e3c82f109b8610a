// Proxy_IZxClient<T>: the connection point of the automation object T for
// its event interface _IZxClient, and one firing operation per event.
// Client library; the sinks of the server program's callbacks and T's
// connection handlers call them on their own T.
//
// T derives from Proxy_IZxClient<T>, lists
// comkit::ConnectionPointContainer<T, Proxy_IZxClient<T>> among its
// interfaces and has GetUnknown() (every comkit::implements<> object has).
//
// Each operation delivers the event to every advised sink before it returns
// (event_firing.h) and answers S_OK, or E_OUTOFMEMORY when a text could not
// be copied. Enumerations go as VT_I4, the portfolio status as VT_I1. A
// firing holds a reference on T throughout, so a handler may release the
// last outside reference to T.
#ifndef ZX_CLIENT_PROXY_IZXCLIENT_H
#define ZX_CLIENT_PROXY_IZXCLIENT_H

#include <windows.h>


#include "com_ptr.h"
#include "connection_point.h"
#include "event_firing.h"
#include "zxclient.h"

namespace zxcln {

// The dispids of _IZxClient's events; SetMyOpenPos is fired but not
// declared in the type library.
enum ZxClientDispid : DISPID {
    // These numbers travel through the EventSpec tables into Invoke and are all that a sink gets
    // to tell one event from another, so changing a value would send the event to a different
    // handler or to none in programs already built. The values have gaps, for example from 10 to
    // 15, and must not be treated as a continuous range.
    kDispidConnected = 1,
    kDispidDisconnected = 2,
    kDispidUpdateQuote = 3,
    kDispidUpdateBidAsk = 4,
    kDispidAddTick = 5,
    kDispidAddBar = 6,
    kDispidSetPortfolio = 7,
    kDispidAddTrade = 8,
    kDispidUpdateOrder = 9,
    kDispidUpdatePosition = 10,
    kDispidAddTickHistory = 15,
    kDispidAddSymbol = 20,
    kDispidOrderSucceeded = 30,
    kDispidOrderFailed = 31,
    kDispidAddPortfolio = 32,
    kDispidSetMyTrade = 34,
    kDispidSetMyOrder = 35,
    kDispidSetMyOpenPos = 36,
    kDispidSetMyClosePos = 37,
    kDispidOrderCancelSucceeded = 38,
    kDispidOrderCancelFailed = 39,
    kDispidOrderMoveSucceeded = 40,
    kDispidOrderMoveFailed = 41,
};

// How each event treats a failing sink (event_specs.cpp).
extern const EventSpec kConnectedSpec, kDisconnectedSpec, kUpdateQuoteSpec, kUpdateBidAskSpec, kAddTickSpec,
    kAddTickHistorySpec, kAddBarSpec, kSetPortfolioSpec, kAddTradeSpec, kUpdateOrderSpec, kUpdatePositionSpec,
    kAddSymbolSpec, kOrderSucceededSpec, kOrderFailedSpec, kAddPortfolioSpec, kSetMyTradeSpec, kSetMyOrderSpec,
    kSetMyOpenPosSpec, kSetMyClosePosSpec, kOrderCancelSucceededSpec, kOrderCancelFailedSpec,
    kOrderMoveSucceededSpec, kOrderMoveFailedSpec;

// Each operation packs its parameters into a local EventArg array in declaration order and passes
// it with the event's spec to Fire. The array borrows the caller's BSTRs, so they must stay valid
// until the operation returns; ownership stays with the caller. The order of the array is the
// order the sink sees, and nothing checks it against the event's declaration. Since Fire casts
// this to T, a firing needs a fully constructed T.
template <class T>
class Proxy_IZxClient : public comkit::ConnectionPointImpl<T, &DIID__IZxClient> {
public:
    // With no arguments there is no array to deduce a size from, so this calls the three-argument
    // Fire directly. FireEvent then hands the sinks a null argument pointer with a count of 0.
    HRESULT Fire_Connected() { return Fire(kConnectedSpec, nullptr, 0); }

    HRESULT Fire_Disconnected(BSTR reason)
    {
        // A null reason still goes out as a VT_BSTR argument holding a null text, so the argument
        // count stays 1.
        const EventArg args[] = {Text(reason)};
        return Fire(kDisconnectedSpec, args);
    }

    // This event fills the argument limit exactly: 23 values against kMaxEventArgs of 23. One more
    // parameter without raising that constant would make FireEvent answer E_INVALIDARG before any
    // sink is called.
    HRESULT Fire_UpdateQuote(BSTR symbol, DATE datetime, double open, double high, double low, double close,
                             double last, double volume, double size, double bid, double ask, double bidsize,
                             double asksize, double open_int, double go_buy, double go_sell, double go_base,
                             double go_base_backed, double high_limit, double low_limit, LONG trading_status,
                             double volat, double theor_price)
    {
        // Nineteen of these values are doubles, so two swapped entries would still compile and
        // reach the sinks under the wrong names. FireEvent reverses the list: trading_status at
        // index 20 ends up in variants[2].
        const EventArg args[] = {Text(symbol),         Date(datetime),   Real(open),       Real(high),
                                 Real(low),            Real(close),      Real(last),       Real(volume),
                                 Real(size),           Real(bid),        Real(ask),        Real(bidsize),
                                 Real(asksize),        Real(open_int),   Real(go_buy),     Real(go_sell),
                                 Real(go_base),        Real(go_base_backed), Real(high_limit), Real(low_limit),
                                 Long(trading_status), Real(volat),      Real(theor_price)};
        return Fire(kUpdateQuoteSpec, args);
    }

    HRESULT Fire_UpdateBidAsk(BSTR symbol, LONG row, LONG nrows, double bid, double bidsize, double ask,
                              double asksize)
    {
        // The symbol comes first here, ahead of row and nrows, unlike in the other events that
        // carry a row and a row count.
        const EventArg args[] = {Text(symbol), Long(row),  Long(nrows),   Real(bid),
                                 Real(bidsize), Real(ask), Real(asksize)};
        return Fire(kUpdateBidAskSpec, args);
    }

    HRESULT Fire_AddTick(BSTR symbol, DATE datetime, double price, double volume, BSTR tradeno, LONG action)
    {
        // LogTickFailure reads this array by position: the texts at 0 and 4 and the numbers at 2
        // and 3. Moving an entry means changing that handler too, because it reads the union
        // without looking at type and would take a number for a text pointer.
        const EventArg args[] = {Text(symbol), Date(datetime), Real(price), Real(volume), Text(tradeno), Long(action)};
        return Fire(kAddTickSpec, args);
    }

    HRESULT Fire_AddTickHistory(LONG row, LONG nrows, BSTR symbol, DATE datetime, double price, double volume,
                                BSTR tradeno, LONG action)
    {
        // Has the fields of AddTick behind row and nrows, which shifts each by two: the symbol is
        // at index 2 and tradeno at 6. A handler written for AddTick's positions can't be reused
        // for this event.
        const EventArg args[] = {Long(row),    Long(nrows),   Text(symbol),  Date(datetime),
                                 Real(price),  Real(volume),  Text(tradeno), Long(action)};
        return Fire(kAddTickHistorySpec, args);
    }

    HRESULT Fire_AddBar(LONG row, LONG nrows, BSTR symbol, LONG interval, DATE datetime, double open, double high,
                        double low, double close, double volume, double open_int)
    {
        // The interval is a VT_I4 between two arguments of other types, so a sink that reads by
        // position depends on it staying at index 3.
        const EventArg args[] = {Long(row), Long(nrows), Text(symbol), Long(interval), Date(datetime), Real(open),
                                 Real(high), Real(low),  Real(close),  Real(volume),   Real(open_int)};
        return Fire(kAddBarSpec, args);
    }

    HRESULT Fire_SetPortfolio(BSTR portfolio, double cash, double leverage, double comission, double saldo)
    {
        const EventArg args[] = {Text(portfolio), Real(cash), Real(leverage), Real(comission), Real(saldo)};
        return Fire(kSetPortfolioSpec, args);
    }

    HRESULT Fire_AddTrade(BSTR portfolio, BSTR symbol, BSTR orderid, double price, double amount, DATE datetime,
                          BSTR tradeno)
    {
        // The order and trade numbers travel as text, not as VT_I4, which could not hold a 64-bit
        // number.
        const EventArg args[] = {Text(portfolio), Text(symbol),   Text(orderid), Real(price),
                                 Real(amount),    Date(datetime), Text(tradeno)};
        return Fire(kAddTradeSpec, args);
    }

    HRESULT Fire_UpdateOrder(BSTR portfolio, BSTR symbol, LONG state, LONG action, LONG type, LONG validity,
                             double price, double amount, double stop, double filled, DATE datetime, BSTR orderid,
                             BSTR orderno, LONG status_mask, LONG cookie)
    {
        // The status mask and the cookie are both VT_I4 and close the list, so they become
        // variants[1] and variants[0] in the block each sink receives.
        const EventArg args[] = {Text(portfolio), Text(symbol),  Long(state),       Long(action),  Long(type),
                                 Long(validity),  Real(price),   Real(amount),      Real(stop),    Real(filled),
                                 Date(datetime),  Text(orderid), Text(orderno),     Long(status_mask), Long(cookie)};
        return Fire(kUpdateOrderSpec, args);
    }

    HRESULT Fire_UpdatePosition(BSTR portfolio, BSTR symbol, double avprice, double amount, double planned)
    {
        const EventArg args[] = {Text(portfolio), Text(symbol), Real(avprice), Real(amount), Real(planned)};
        return Fire(kUpdatePositionSpec, args);
    }

    // days_before_expiry is worked out here, once, from the current UTC time
    // (DaysBeforeExpiry); expiry_date goes on unchanged.
    HRESULT Fire_AddSymbol(LONG row, LONG nrows, BSTR symbol, BSTR short_name, BSTR long_name, BSTR type,
                           LONG decimals, LONG lot_size, double punkt, double step, BSTR sec_ext_id,
                           BSTR sec_exch_name, DATE expiry_date, double strike)
    {
        // Computed before the loop over the sinks, so all of them get the same value even when an
        // earlier handler takes long. An expiry_date of 0.0 gives -1.0, and one already past gives
        // 0.0.
        const double days_before_expiry = DaysBeforeExpiry(expiry_date, CurrentUtcDate());
        // Fifteen arguments come from fourteen parameters: the computed days go in between
        // expiry_date and strike.
        const EventArg args[] = {Long(row),         Long(nrows),          Text(symbol),      Text(short_name),
                                 Text(long_name),   Text(type),           Long(decimals),    Long(lot_size),
                                 Real(punkt),       Real(step),           Text(sec_ext_id),  Text(sec_exch_name),
                                 Date(expiry_date), Real(days_before_expiry), Real(strike)};
        return Fire(kAddSymbolSpec, args);
    }

    HRESULT Fire_OrderSucceeded(LONG cookie, BSTR orderid)
    {
        const EventArg args[] = {Long(cookie), Text(orderid)};
        return Fire(kOrderSucceededSpec, args);
    }

    HRESULT Fire_OrderFailed(LONG cookie, BSTR orderid, BSTR reason)
    {
        // The spec has no result handler, so a sink that fails on this event leaves no trace in
        // the log and the caller still gets S_OK.
        const EventArg args[] = {Long(cookie), Text(orderid), Text(reason)};
        return Fire(kOrderFailedSpec, args);
    }

    HRESULT Fire_AddPortfolio(LONG row, LONG nrows, BSTR portfolioName, BSTR portfolioExch,
                              signed char portfolioStatus)
    {
        // Byte keeps the status a VT_I1. Passing it through Long would compile as well, but would
        // change the VARIANT type that the sinks receive.
        const EventArg args[] = {Long(row), Long(nrows), Text(portfolioName), Text(portfolioExch),
                                 Byte(portfolioStatus)};
        return Fire(kAddPortfolioSpec, args);
    }

    HRESULT Fire_SetMyTrade(LONG row, LONG nrows, BSTR portfolio, BSTR symbol, DATE datetime, double price,
                            double volume, BSTR tradeno, LONG buysell, BSTR orderno)
    {
        const EventArg args[] = {Long(row),   Long(nrows),  Text(portfolio), Text(symbol),  Date(datetime),
                                 Real(price), Real(volume), Text(tradeno),   Long(buysell), Text(orderno)};
        return Fire(kSetMyTradeSpec, args);
    }

    HRESULT Fire_SetMyOrder(LONG row, LONG nrows, BSTR portfolio, BSTR symbol, LONG state, LONG action, LONG type,
                            LONG validity, double price, double amount, double stop, double filled, DATE datetime,
                            BSTR id, BSTR no, LONG cookie)
    {
        // Close to UpdateOrder's list but not the same: row and nrows lead, and there is no status
        // mask between the order number and the cookie.
        const EventArg args[] = {Long(row),      Long(nrows), Text(portfolio), Text(symbol), Long(state),
                                 Long(action),   Long(type),  Long(validity),  Real(price),  Real(amount),
                                 Real(stop),     Real(filled), Date(datetime), Text(id),     Text(no),
                                 Long(cookie)};
        return Fire(kSetMyOrderSpec, args);
    }

    // The three doubles of an open-position record, in record order.
    HRESULT Fire_SetMyOpenPos(LONG row, LONG nrows, BSTR portfolio, BSTR symbol, double avprice, double amount,
                              double planned)
    {
        const EventArg args[] = {Long(row),     Long(nrows),  Text(portfolio), Text(symbol),
                                 Real(avprice), Real(amount), Real(planned)};
        return Fire(kSetMyOpenPosSpec, args);
    }

    HRESULT Fire_SetMyClosePos(LONG row, LONG nrows, BSTR portfolio, BSTR symbol, double amount, double price_buy,
                               double price_sell, DATE postime, BSTR order_open, BSTR order_close)
    {
        // Price_buy and price_sell follow the amount, and the opening order's text comes before
        // the closing one's. Each pair shares one type, so only the position tells its members
        // apart.
        const EventArg args[] = {Long(row),       Long(nrows),      Text(portfolio),  Text(symbol),
                                 Real(amount),    Real(price_buy),  Real(price_sell), Date(postime),
                                 Text(order_open), Text(order_close)};
        return Fire(kSetMyClosePosSpec, args);
    }

    // These four events have the same single argument and differ only in their spec, which
    // supplies the dispid. Their specs all log a failing Invoke, and the caller's result is still
    // S_OK.
    HRESULT Fire_OrderCancelSucceeded(BSTR orderid) { return FireOrderId(kOrderCancelSucceededSpec, orderid); }
    HRESULT Fire_OrderCancelFailed(BSTR orderid) { return FireOrderId(kOrderCancelFailedSpec, orderid); }
    HRESULT Fire_OrderMoveSucceeded(BSTR orderid) { return FireOrderId(kOrderMoveSucceededSpec, orderid); }
    HRESULT Fire_OrderMoveFailed(BSTR orderid) { return FireOrderId(kOrderMoveFailedSpec, orderid); }

protected:
    // Protected, so a proxy exists only as the base of another class. The destructor is not
    // declared virtual here, and being protected it also keeps outside code from deleting an
    // object through a proxy pointer.
    Proxy_IZxClient() = default;
    ~Proxy_IZxClient() = default;

private:
    // The single route into FireEvent for all the events, so the reference on T is taken here and
    // not in each operation.
    HRESULT Fire(const EventSpec& spec, const EventArg* args, size_t count)
    {
        // A handler may drop the last outside reference to T; the firing
        // goes on reading T's sinks after each call.
        const comkit::ComPtr<IUnknown> keepAlive(static_cast<T*>(this)->GetUnknown());
        // The result is ready before keepAlive releases its reference. That release may destroy
        // this object, so no code may touch a member after the call.
        return FireEvent(this->Point(), spec, args, count);
    }
    // Takes the count from the array's type, so adding an argument to an event needs no separate
    // number to be kept in step. It works only on a real array: a plain EventArg pointer needs the
    // three-argument form.
    template <size_t N>
    HRESULT Fire(const EventSpec& spec, const EventArg (&args)[N])
    {
        return Fire(spec, args, N);
    }
    // Fire finishes with the array before it returns, so a local one is enough.
    HRESULT FireOrderId(const EventSpec& spec, BSTR orderid)
    {
        const EventArg args[] = {Text(orderid)};
        return Fire(spec, args);
    }
};

}  // namespace zxcln

#endif
