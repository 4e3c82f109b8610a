// What each event of _IZxClient does with a sink's failure. Most events
// ignore it; the connection events, AddTick and the cancel and move results
// write it to the client log. A failing sink stays advised either way.
#include <string>

#include "event_failure_log.h"
#include "logger.h"
#include "proxy_izxclient.h"
#include "text_convert.h"

namespace zxcln {

namespace {

void LogFailure(HRESULT hr, const EventArg*)
{
    LogEventFailure(hr);
}

// The same line for Connected and Disconnected.
void LogConnectionFailure(HRESULT hr, const EventArg*)
{
    if (hr >= 0)
        return;
    Utils::Log(Utils::LOG_ERROR, "Error while firing Connected event ");
    LogEventFailure(hr);
}

// AddTick's arguments: symbol, datetime, price, volume, tradeno, action.
void LogTickFailure(HRESULT hr, const EventArg* args)
{
    if (hr == S_OK)
        return;
    LogEventFailure(hr);
    try {
        const std::string symbol = Utils::ToNarrow(args[0].text);
        const std::string tradeno = Utils::ToNarrow(args[4].text);
        Utils::Log(Utils::LOG_ERROR, "clientside code failed to process trade: [%s, %s , %f, %f]", symbol.c_str(),
                   tradeno.c_str(), args[2].number, args[3].number);
    } catch (...) {
        // Out of memory for the texts: the line is lost, the firing goes on.
    }
}

}  // namespace

const EventSpec kConnectedSpec = {kDispidConnected, LogConnectionFailure, "No listeners for connect event"};
const EventSpec kDisconnectedSpec = {kDispidDisconnected, LogConnectionFailure, "No listeners for disconnect event"};
const EventSpec kUpdateQuoteSpec = {kDispidUpdateQuote, nullptr, nullptr};
const EventSpec kUpdateBidAskSpec = {kDispidUpdateBidAsk, nullptr, nullptr};
const EventSpec kAddTickSpec = {kDispidAddTick, LogTickFailure, nullptr};
const EventSpec kAddTickHistorySpec = {kDispidAddTickHistory, nullptr, nullptr};
const EventSpec kAddBarSpec = {kDispidAddBar, nullptr, nullptr};
const EventSpec kSetPortfolioSpec = {kDispidSetPortfolio, nullptr, nullptr};
const EventSpec kAddTradeSpec = {kDispidAddTrade, nullptr, nullptr};
const EventSpec kUpdateOrderSpec = {kDispidUpdateOrder, nullptr, nullptr};
const EventSpec kUpdatePositionSpec = {kDispidUpdatePosition, nullptr, nullptr};
const EventSpec kAddSymbolSpec = {kDispidAddSymbol, nullptr, nullptr};
const EventSpec kOrderSucceededSpec = {kDispidOrderSucceeded, nullptr, nullptr};
const EventSpec kOrderFailedSpec = {kDispidOrderFailed, nullptr, nullptr};
const EventSpec kAddPortfolioSpec = {kDispidAddPortfolio, nullptr, nullptr};
const EventSpec kSetMyTradeSpec = {kDispidSetMyTrade, nullptr, nullptr};
const EventSpec kSetMyOrderSpec = {kDispidSetMyOrder, nullptr, nullptr};
const EventSpec kSetMyOpenPosSpec = {kDispidSetMyOpenPos, nullptr, nullptr};
const EventSpec kSetMyClosePosSpec = {kDispidSetMyClosePos, nullptr, nullptr};
const EventSpec kOrderCancelSucceededSpec = {kDispidOrderCancelSucceeded, LogFailure, nullptr};
const EventSpec kOrderCancelFailedSpec = {kDispidOrderCancelFailed, LogFailure, nullptr};
const EventSpec kOrderMoveSucceededSpec = {kDispidOrderMoveSucceeded, LogFailure, nullptr};
const EventSpec kOrderMoveFailedSpec = {kDispidOrderMoveFailed, LogFailure, nullptr};

}  // namespace zxcln
