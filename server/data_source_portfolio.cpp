// CZxDataSource's portfolio listeners: AddPortfolioListener,
// RemovePortfolioListener and the four portfolio-channel callbacks.
//
// Every sink call is a cross-process call during which COM may run a
// RemovePortfolioListener of the very record being delivered, or end the
// session: the record is pinned for the delivery, and one ended meanwhile is
// only marked and freed by the last pin.
#include "data_source_portfolio.h"

#include <cstdint>
#include <string>

#include "bstr.h"
#include "caught_exception.h"
#include "com_ptr.h"
#include "data_source_market.h"
#include "data_source_orders.h"
#include "data_source_own_data.h"
#include "exception_boundary.h"
#include "logger.h"
#include "packed_time.h"
#include "securities_cache.h"

using PortfolioListener = CZxDataSource::PortfolioListener;

namespace {

const char kAddSource[] = "CZxDataSource::AddPortfolioListener";
const char kRemoveSource[] = "CZxDataSource::RemovePortfolioListener";
const char kNullSink[] = "Portfolio sink is null ptr..";
const char kNullPortfolio[] = "Portfolio name is null ptr bstr..";

// The records taken out of their object's list after a failed sink call;
// they stay registered until the session ends.
list_node* Unlisted()
{
    static list_node head = {&head, &head};
    return &head;
}

unsigned PointerText(const void* pointer)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer));
}

class ListenerPin {
public:
    explicit ListenerPin(PortfolioListener* record) : record_(record) { ++record_->pins; }
    ~ListenerPin()
    {
        if (--record_->pins == 0 && record_->dropped)
            delete record_;
    }
    ListenerPin(const ListenerPin&) = delete;
    ListenerPin& operator=(const ListenerPin&) = delete;

private:
    PortfolioListener* record_;
};

int Unregister(PortfolioListener* record)
{
    return zx_dm_remove_portfolio_listener(theConnection, record->portfolio.c_str(), set_portfolio, record,
                                           set_portfolio_orders, record, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, set_portfolio_trades, record, set_portfolio_opos,
                                           record, nullptr, nullptr, record);
}

// Ends a record: its registration (when asked and a session runs), its
// place in a list and its sink. A record ended already is left alone.
void EndListener(PortfolioListener* record, bool unregister)
{
    if (record->dropped)
        return;
    if (unregister && theConnection)
        Unregister(record);
    list_unlink(&record->link);
    list_init(&record->link);
    record->listed = false;
    record->dropped = true;
    IZxPortfolio* sink = record->sink;
    record->sink = nullptr;
    if (record->pins == 0)
        delete record;
    // Last: the release may let COM run calls that change the lists.
    sink->Release();
}

// After a failed sink call: out of its object's list, once.
void Unlist(PortfolioListener* record)
{
    if (!record->listed || record->dropped)
        return;
    list_unlink(&record->link);
    list_add_tail(&record->link, Unlisted());
    record->listed = false;
}

void DropAll(list_node* list)
{
    while (!list_is_empty(list))
        EndListener(list_entry(list->next, PortfolioListener, link), false);
}

// One update's sink calls. The record is pinned throughout; call(sink) is
// made for each record of the update while the record lives, and a failed
// call unlists it but the rest of the update is still sent.
template <class Call>
void Deliver(void* user, int count, Call call)
{
    auto* record = static_cast<PortfolioListener*>(user);
    if (!record || record->dropped)
        return;
    ListenerPin pin(record);
    for (int i = 0; i < count && !record->dropped; ++i) {
        // Our own reference: a nested removal releases the record's.
        comkit::ComPtr<IZxPortfolio> sink(record->sink);
        if (FAILED(call(sink.get(), i)))
            Unlist(record);
    }
}

}  // namespace

void ConvertPortfolioOrder(const zx_dm_order& order, ZxOrder* out)
{
    ConvertOrder(order, out);
    out->symbol = nullptr;
    out->portfolio = nullptr;
}

void DropPortfolioListeners(CZxDataSource* object)
{
    list_node* list = &object->portfolioListeners;
    while (!list_is_empty(list))
        EndListener(list_entry(list->next, PortfolioListener, link), true);
}

void ForgetAllPortfolioListeners()
{
    comkit::ComPtr<IUnknown> source = theDataSources ? theDataSources->GetUnknown() : nullptr;
    while (source) {
        CZxDataSource* object = static_cast<CZxDataSource*>(static_cast<IZxDataSource*>(source.get()));
        DropAll(&object->portfolioListeners);
        source = object->next ? object->next->GetUnknown() : nullptr;
    }
    DropAll(Unlisted());
}

void set_portfolio(void* user, zx_dm_connection*, int, const char* portfolio, const zx_dm_money* money)
try {
    if (!money)
        return;
    Utils::Log(Utils::LOG_INFO, "set_portfolio [%s]", portfolio);
    const comkit::Bstr name = comkit::Bstr::FromNarrow(portfolio, CP_ACP);
    Deliver(user, 1, [&](IZxPortfolio* sink, int) {
        return sink->SetPortfolio(name.get(), money->cash, money->leverage, money->comission, money->saldo);
    });
    Utils::Log(Utils::LOG_INFO, "set_portfolio [%s] done.", portfolio);
} catch (...) {
    LogCallbackException("set_portfolio", "the portfolio's money is not delivered");
}

void set_portfolio_orders(void* user, zx_dm_connection*, int, const char* portfolio, const zx_dm_order* orders,
                          int count)
try {
    Utils::Log(Utils::LOG_INFO, "set_portfolio_orders [%s]", portfolio);
    const comkit::Bstr name = comkit::Bstr::FromNarrow(portfolio, CP_ACP);
    Deliver(user, orders ? count : 0, [&](IZxPortfolio* sink, int i) {
        const zx_dm_order& order = orders[i];
        Utils::Log(Utils::LOG_INFO, "order [%d] [ id = %lld status = %d]", count - i,
                   static_cast<long long>(order.orderid), static_cast<int>(order.state));
        const comkit::Bstr symbol = comkit::Bstr::FromNarrow(order.security, CP_ACP);
        ZxOrder record;
        ConvertPortfolioOrder(order, &record);
        return sink->SetPortfolioOrder(name.get(), symbol.get(), &record);
    });
    Utils::Log(Utils::LOG_INFO, "set_portfolio_orders [%s] _done.", portfolio);
} catch (...) {
    LogCallbackException("set_portfolio_orders", "the portfolio's orders are not delivered");
}

void set_portfolio_trades(void* user, zx_dm_connection*, int, const char* portfolio,
                          const zx_dm_portfolio_trade* trades, int count)
try {
    Utils::Log(Utils::LOG_INFO, "set_portfolio_trades [%s]", portfolio);
    const comkit::Bstr name = comkit::Bstr::FromNarrow(portfolio, CP_ACP);
    Deliver(user, trades ? count : 0, [&](IZxPortfolio* sink, int i) {
        const zx_dm_portfolio_trade& trade = trades[i];
        const comkit::Bstr symbol = comkit::Bstr::FromNarrow(trade.security, CP_ACP);
        const bool sold = trade.side == ZxOrder_Action_Sell || trade.side == ZxOrder_Action_Short;
        const double amount = sold ? -trade.volume : trade.volume;
        return sink->SetPortfolioTrade(name.get(), symbol.get(), trade.orderno, trade.price, amount,
                                       PackedTimeToDate(trade.datetime), trade.tradeno);
    });
    Utils::Log(Utils::LOG_INFO, "set_portfolio_trades [%s] _done.", portfolio);
} catch (...) {
    LogCallbackException("set_portfolio_trades", "the portfolio's trades are not delivered");
}

void set_portfolio_opos(void* user, zx_dm_connection*, int, const char* portfolio, const zx_dm_position* positions,
                        int count)
try {
    Utils::Log(Utils::LOG_INFO, "set_portfolio_opos [%s]", portfolio);
    const comkit::Bstr name = comkit::Bstr::FromNarrow(portfolio, CP_ACP);
    Deliver(user, positions ? count : 0, [&](IZxPortfolio* sink, int i) {
        const zx_dm_position& position = positions[i];
        const comkit::Bstr symbol = comkit::Bstr::FromNarrow(position.security, CP_ACP);
        // Only a short position (side 2) is negated.
        const double sign = position.side == 2 ? -1.0 : 1.0;
        return sink->SetPortfolioOpenPos(name.get(), symbol.get(), position.avprice, sign * position.amount,
                                         sign * position.planned);
    });
    Utils::Log(Utils::LOG_INFO, "set_portfolio_opos [%s] _done.", portfolio);
} catch (...) {
    LogCallbackException("set_portfolio_opos", "the portfolio's positions are not delivered");
}

// Every call makes a registration of its own, also for a sink and portfolio
// registered already: each record is its own key at the data manager.
HRESULT STDMETHODCALLTYPE CZxDataSource::AddPortfolioListener(IZxPortfolio* sink, BSTR portfolio)
try {
    if (!sink) {
        ReportError(kAddSource, kNullSink);
        return E_POINTER;
    }
    if (!portfolio) {
        ReportError(kAddSource, kNullPortfolio);
        return E_POINTER;
    }
    std::string name;
    const bool narrowed = NarrowName(portfolio, &name);
    Utils::Log(Utils::LOG_INFO, "CZxDataSource::AddPortfolioListener %x [%s]", PointerText(sink), name.c_str());
    if (!narrowed)
        return E_INVALIDARG;
    if (!theConnection) {
        Utils::Log(Utils::LOG_ERROR, "CZxDataSource::AddPortfolioListener %x [%s] ERROR - NO CONNECTION ",
                   PointerText(sink), name.c_str());
        ReportError(kAddSource, "dm pointer is null, data manager not connected..");
        return E_FAIL;
    }
    // Only the user's own accounts: a channel is opened for nothing else.
    const char* exchange = nullptr;
    if (!LookupPortfolioExchange(name.c_str(), &exchange)) {
        ReportError(kAddSource, "Sorry, but this portfolio not found..");
        return E_FAIL;
    }
    auto* record = new PortfolioListener;
    record->sink = sink;
    sink->AddRef();
    record->portfolio = name;
    record->listed = true;
    record->pins = 0;
    record->dropped = false;
    list_add_tail(&record->link, &portfolioListeners);
    // Pinned: a refused channel may end the session inside the call.
    ListenerPin pin(record);
    const int r = zx_dm_add_portfolio_listener(theConnection, name.c_str(), set_portfolio, record,
                                               set_portfolio_orders, record, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, set_portfolio_trades, record, set_portfolio_opos,
                                               record, nullptr, nullptr, 0, record);
    if (r >= 0)
        return S_OK;
    EndListener(record, false);
    ReportError(kAddSource, "Oops, data manager call failed (zx_dm_add_portfolio_listener)");
    return E_FAIL;
} catch (...) {
    return comkit::HResultFromCaughtException(kAddSource);
}

// Removes the sink's first listed registration of that portfolio: a record
// registered for another portfolio stays, since the data manager would go
// on calling with it.
HRESULT STDMETHODCALLTYPE CZxDataSource::RemovePortfolioListener(IZxPortfolio* sink, BSTR portfolio)
try {
    if (!sink) {
        ReportError(kRemoveSource, kNullSink);
        return E_POINTER;
    }
    if (!portfolio) {
        ReportError(kRemoveSource, kNullPortfolio);
        return E_POINTER;
    }
    std::string name;
    const bool narrowed = NarrowName(portfolio, &name);
    Utils::Log(Utils::LOG_INFO, "CZxDataSource::RemovePortfolioListener %x [%s]", PointerText(sink), name.c_str());
    if (!narrowed)
        return S_OK;  // no registration is made for such a name
    for (list_node* node = portfolioListeners.next; node != &portfolioListeners; node = node->next) {
        PortfolioListener* record = list_entry(node, PortfolioListener, link);
        if (record->sink == sink && record->portfolio == name) {
            EndListener(record, true);
            break;
        }
    }
    return S_OK;
} catch (...) {
    return comkit::HResultFromCaughtException(kRemoveSource);
}
