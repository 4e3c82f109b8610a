// Fuzz target: the portfolio channel's record parser on arbitrary decoded
// bytes, delivered as the transport delivers them (all that remains, again
// and again), with revaluation on, so records start and stop quote
// listeners, and quotes revalue orders and positions between records.
//
// Input: a byte of listener behaviour, a byte seeding the arrival schedule,
// then the decoded bytes. Every call must take no more than it was offered
// and fail only with ZX_DM_E_PROTOCOL (or ZX_DM_E_NO_MEMORY); each quote
// listener is stopped at most as often as it was started, and ending the
// channel stops all that are left. As the behaviour byte says, a listener
// ends the channel while it is being called (its memory must outlive the
// call, which the address sanitizer checks).
#include <map>
#include <string>

#include "dm_portfolio.h"
#include "fuzz_support.h"

namespace {

struct Run {
    unsigned behaviour;
    dm_portfolio_channel *channel;
    int calls = 0;
    bool ended = false;
    std::map<std::string, int> listening; // revaluer + exchange + security -> count
};

Run *g_run;

zx_dm_connection *fake_dm()
{
    static int token;
    return (zx_dm_connection *)&token;
}

std::string listener_key(const char *e, const char *s, zx_dm_quote_callback cb)
{
    return std::string(cb == dm_revalue_orders ? "o" : "p") + e + "\n" + s;
}

void touch(const char *text)
{
    ZX_CHECK(text);
    volatile size_t n = std::strlen(text);
    (void)n;
}

// Called on every listener call: reads the portfolio and, at the call the
// behaviour byte names, ends the channel.
void act(zx_dm_connection *dm, const char *portfolio, int count)
{
    ZX_CHECK(dm == fake_dm());
    ZX_CHECK(std::strcmp(portfolio, "P1") == 0);
    ZX_CHECK(count >= 0);
    Run *run = g_run;
    ++run->calls;
    if ((run->behaviour & 1) && !run->ended && run->calls == 1 + (int)(run->behaviour >> 1)) {
        run->ended = true;
        dm_portfolio_end(dm, run->channel, 0);
    }
}

template <class R> void read_texts(const R *records, int count)
{
    for (int i = 0; i < count; i++) {
        touch(records[i].exchange);
        touch(records[i].security);
    }
}

void on_money(void *, zx_dm_connection *dm, int, const char *p, const zx_dm_money *m)
{
    volatile double v = m->cash + m->realized;
    (void)v;
    act(dm, p, 1);
}
void on_orders(void *, zx_dm_connection *dm, int, const char *p, const zx_dm_order *o, int n)
{
    read_texts(o, n);
    for (int i = 0; i < n; i++)
        touch(o[i].text);
    act(dm, p, n);
}
void on_trailing(void *, zx_dm_connection *dm, int, const char *p, const zx_dm_trailing_order *t, int n)
{
    read_texts(t, n);
    act(dm, p, n);
}
void on_kind8(void *, zx_dm_connection *dm, int, const char *p, const zx_dm_portfolio_kind8 *r, int n)
{
    read_texts(r, n);
    for (int i = 0; i < n; i++)
        touch(r[i].text);
    act(dm, p, n);
}
void on_kind9(void *, zx_dm_connection *dm, int, const char *p, const zx_dm_portfolio_kind9 *r, int n)
{
    read_texts(r, n);
    act(dm, p, n);
}
void on_trades(void *, zx_dm_connection *dm, int, const char *p, const zx_dm_portfolio_trade *r, int n)
{
    read_texts(r, n);
    act(dm, p, n);
}
void on_positions(void *, zx_dm_connection *dm, int, const char *p, const zx_dm_position *r, int n)
{
    read_texts(r, n);
    for (int i = 0; i < n; i++)
        ZX_CHECK(r[i].side == 1 || r[i].side == 2);
    act(dm, p, n);
}
void on_deals(void *, zx_dm_connection *dm, int, const char *p, const zx_dm_closed_position *r, int n)
{
    read_texts(r, n);
    act(dm, p, n);
}

} // namespace

extern "C" int dm_portfolio_watch(zx_dm_connection *dm, dm_portfolio_channel *ch, const char *e,
                                  const char *s, zx_dm_quote_callback cb)
{
    ZX_CHECK(dm == fake_dm() && ch == g_run->channel);
    g_run->listening[listener_key(e, s, cb)]++;
    return 1;
}

extern "C" void dm_portfolio_unwatch(zx_dm_connection *dm, dm_portfolio_channel *ch,
                                     const char *e, const char *s, zx_dm_quote_callback cb, int)
{
    ZX_CHECK(dm == fake_dm() && ch == g_run->channel);
    int &n = g_run->listening[listener_key(e, s, cb)];
    ZX_CHECK(n > 0);
    n--;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    Run run;
    run.behaviour = data[0];
    zxfuzz::Schedule schedule(data[1]);
    const zxfuzz::ExactBuffer input(data + 2, size - 2);
    run.channel = dm_portfolio_create("P1", nullptr, 1);
    ZX_CHECK(run.channel);
    void *cbs[DM_PF_SLOTS] = {(void *)on_money, (void *)on_orders, (void *)on_trailing,
                              (void *)on_kind8, (void *)on_kind9, (void *)on_trades,
                              (void *)on_positions, (void *)on_deals};
    for (int i = 0; i < DM_PF_SLOTS; i++)
        run.channel->pairs[i] = {nullptr, cbs[i]};
    g_run = &run;

    std::string pending;
    bool failed = false;
    for (size_t at = 0; at < input.size() && !failed && !run.ended;) {
        size_t piece = schedule.piece(input.size() - at);
        pending.append(input.data() + at, piece);
        at += piece;
        while (!pending.empty() && !run.ended) {
            zxfuzz::ExactBuffer offered(pending.data(), pending.size());
            // The channel may end inside; the parser then frees it once it
            // no longer uses it, so it is not touched here afterwards.
            int r = dm_portfolio_parse_record(fake_dm(), run.channel, offered.data(),
                                              (int)offered.size());
            if (r < 0) {
                int code = ZX_DM_ERROR_CODE(r);
                ZX_CHECK(code == ZX_DM_E_PROTOCOL || code == ZX_DM_E_NO_MEMORY);
                failed = true;
                break;
            }
            if (r == 0)
                break;
            ZX_CHECK((size_t)r <= offered.size());
            pending.erase(0, (size_t)r);
            // A quote for the first order between records.
            if (!run.ended && run.channel->orders.count > 0) {
                const zx_dm_order *o = (const zx_dm_order *)run.channel->orders.items;
                zx_dm_quote q;
                std::memset(&q, 0, sizeof q);
                q.last = (double)run.calls;
                std::string e = o->exchange, s = o->security;
                dm_revalue_orders(run.channel, fake_dm(), 0, e.c_str(), s.c_str(), &q);
                if (!run.ended)
                    dm_revalue_positions(run.channel, fake_dm(), 0, e.c_str(), s.c_str(), &q);
            }
        }
    }
    if (!run.ended)
        dm_portfolio_end(fake_dm(), run.channel, 1);
    for (const auto &entry : run.listening)
        ZX_CHECK(entry.second == 0);
    g_run = nullptr;
    return 0;
}
