// Fuzz target: one stream record parser (chosen at build time with
// ZX_FUZZ_PARSER_trades, _book, _quotes or _messages) on arbitrary decoded
// bytes, delivered as the transport delivers them: the parser gets all the
// bytes that remain, again and again; a positive result is the bytes taken,
// 0 waits for more data, a negative result fails the channel.
//
// Input: a byte of listener behaviour, a byte seeding the arrival schedule,
// then the decoded bytes. Each input is delivered twice, all at once and in
// pieces; every call must take no more than it was offered and fail only
// with a ZX_DM_E_PROTOCOL value. What the listeners are handed must not
// depend on how the bytes arrived: when neither delivery fails both see the
// same calls and leave the same bytes and group state, and otherwise one
// sees a prefix of what the other sees (a record of 1024 bytes or more may
// be rejected in pieces and read whole).
//
// Listeners read every field they are handed and, as the input's first byte
// says, add listeners, remove themselves or each other, drop their
// subscription or close the whole channel while they are being called. A
// listener added during a call is called with the data being handed out
// before the parser returns, unless it was removed first: nothing is lost.
#include <algorithm>
#include <string>
#include <vector>

#include "dm_stream.h"
#include "fuzz_support.h"

namespace {

#if defined(ZX_FUZZ_PARSER_trades)
const dm_stream_parser kParser = dm_parse_trades;
#elif defined(ZX_FUZZ_PARSER_book)
const dm_stream_parser kParser = dm_parse_book;
#elif defined(ZX_FUZZ_PARSER_quotes)
const dm_stream_parser kParser = dm_parse_quotes;
#elif defined(ZX_FUZZ_PARSER_messages)
const dm_stream_parser kParser = dm_parse_messages;
#else
#error "define ZX_FUZZ_PARSER_<name>"
#endif

const int kSubscriptions = 8; // ids 0 to 7; other ids have none
const int kListenersEach = 2;

// Behaviour bits of the input's first byte; calls are counted from 1 over
// the whole delivery.
enum {
    ADD_LISTENER = 1,  // calls 2, 10, 18...: add a listener (called in that walk)
    REMOVE_SELF = 2,   // calls 3, 11, 19...: remove its own listener
    REMOVE_OTHER = 4,  // calls 4, 12, 20...: remove another listener of its subscription
    DROP_SUB = 8,      // calls 5, 13, 21...: drop its whole subscription
    CLOSE_STREAM = 16, // call 6 + 8 * (the byte's top three bits): close the channel
};

struct Delivery;

struct Listener {
    Delivery *run;
    int index;
    int sub; // index into the delivery's subscriptions
    bool removed = false;
    bool awaited = false; // added during a call, not called since
};

// One delivery of the input to a fresh stream descriptor.
struct Delivery {
    explicit Delivery(unsigned behaviour) : behaviour(behaviour)
    {
        dm_stream_init(&stream, kParser);
        for (int i = 0; i < kSubscriptions; i++) {
            std::string security = "S" + std::to_string(i);
            subs[i] = dm_subscription_create("EX", security.c_str(), i);
            ZX_CHECK(subs[i]);
            list_add_tail(&subs[i]->link, &stream.subscriptions);
            for (int k = 0; k < kListenersEach; k++)
                add_listener(i);
        }
    }
    ~Delivery()
    {
        dm_stream_reset_group(&stream);
        dm_stream_drop_subscriptions(&stream);
        for (Listener *l : listeners)
            delete l;
    }
    Delivery(const Delivery &) = delete;
    Delivery &operator=(const Delivery &) = delete;

    void add_listener(int sub);
    void act(Listener *self);

    // Offers data[0..size) until the parser waits, fails or the channel is
    // closed; returns the bytes taken.
    size_t offer(const char *data, size_t size)
    {
        size_t at = 0;
        while (at < size && !failed && !closed) {
            int r = stream.parser(dm(), &stream, data + at, (int)(size - at));
            for (Listener *l : listeners) {
                ZX_CHECK(!l->awaited || l->removed);
                l->awaited = false;
            }
            if (r < 0) {
                ZX_CHECK(ZX_DM_ERROR_CODE(r) == ZX_DM_E_PROTOCOL);
                failed = true;
                break;
            }
            if (r == 0)
                break;
            ZX_CHECK((size_t)r <= size - at);
            at += (size_t)r;
        }
        return at;
    }

    static zx_dm_connection *dm()
    {
        static int token;
        return (zx_dm_connection *)&token;
    }

    unsigned behaviour;
    dm_stream stream;
    dm_subscription *subs[kSubscriptions];
    bool dropped[kSubscriptions] = {};
    std::vector<Listener *> listeners;
    std::string log; // every call and what it was handed
    int calls = 0;
    bool failed = false;
    bool closed = false;
};

template <class T>
void record(std::string *log, const T &field)
{
    log->append((const char *)&field, sizeof field);
}

void check_keys(const Listener *l, const char *key1, const char *key2)
{
    const dm_subscription *sub = l->run->subs[l->sub];
    ZX_CHECK(std::strcmp(key1, "EX") == 0);
    ZX_CHECK(std::strcmp(key2, ("S" + std::to_string(sub->id)).c_str()) == 0);
}

void on_call(Listener *l, zx_dm_connection *dm, int status, int count)
{
    ZX_CHECK(!l->removed);
    l->awaited = false;
    ZX_CHECK(dm == Delivery::dm());
    ZX_CHECK(status == 0);
    ZX_CHECK(count >= 0);
    std::string &log = l->run->log;
    log += "call";
    record(&log, l->index);
    record(&log, count);
}

[[maybe_unused]] void on_trades(void *user, zx_dm_connection *dm, int status, const char *key1, const char *key2,
               const zx_dm_trade *trades, int count)
{
    Listener *l = (Listener *)user;
    on_call(l, dm, status, count);
    check_keys(l, key1, key2);
    for (int i = 0; i < count; i++) {
        std::string &log = l->run->log;
        record(&log, trades[i].time);
        record(&log, trades[i].price);
        record(&log, trades[i].volume);
        record(&log, trades[i].tradeno);
        record(&log, trades[i].open_int);
        record(&log, trades[i].action);
    }
    l->run->act(l);
}

[[maybe_unused]] void on_book(void *user, zx_dm_connection *dm, int status, const char *key1, const char *key2,
             const zx_dm_book_row *rows, int count)
{
    Listener *l = (Listener *)user;
    on_call(l, dm, status, count);
    check_keys(l, key1, key2);
    for (int i = 0; i < count; i++) {
        ZX_CHECK(rows[i].side == 'B' || rows[i].side == 'A');
        std::string &log = l->run->log;
        record(&log, rows[i].side);
        record(&log, rows[i].price);
        record(&log, rows[i].volume);
    }
    l->run->act(l);
}

[[maybe_unused]] void on_quote(void *user, zx_dm_connection *dm, int status, const char *key1, const char *key2,
              const zx_dm_quote *q)
{
    Listener *l = (Listener *)user;
    on_call(l, dm, status, 1);
    check_keys(l, key1, key2);
    std::string &log = l->run->log;
    for (double v : {q->open, q->high, q->low, q->close, q->last, q->size, q->volume, q->bid,
                     q->ask, q->bidsize, q->asksize, q->extra1, q->extra2, q->extra3,
                     q->open_int, q->extra4, q->extra5, q->volat, q->theor_price, q->go_buy,
                     q->go_sell, q->go_base_backed, q->go_base, q->low_limit, q->high_limit,
                     q->extra6})
        record(&log, v);
    for (zx_dm_time t : {q->time, q->extra_time1, q->extra_time2})
        record(&log, t);
    for (int32_t v : {q->extra_int1, q->trading_status, q->extra_int2, q->extra_int3})
        record(&log, v);
    l->run->act(l);
}

[[maybe_unused]] void on_message(void *user, zx_dm_connection *dm, int status, const char *key1, const char *key2,
                const zx_dm_message_notice *notice)
{
    Listener *l = (Listener *)user;
    on_call(l, dm, status, 1);
    check_keys(l, key1, key2);
    record(&l->run->log, notice->msgno);
    record(&l->run->log, notice->value);
    l->run->act(l);
}

void *callback()
{
#if defined(ZX_FUZZ_PARSER_trades)
    return (void *)on_trades;
#elif defined(ZX_FUZZ_PARSER_book)
    return (void *)on_book;
#elif defined(ZX_FUZZ_PARSER_quotes)
    return (void *)on_quote;
#else
    return (void *)on_message;
#endif
}

void Delivery::add_listener(int sub)
{
    Listener *l = new Listener{this, (int)listeners.size(), sub};
    l->awaited = calls > 0;
    listeners.push_back(l);
    ZX_CHECK(dm_subscription_add_listener(subs[sub], callback(), l) == 0);
}

// What the channel does when a subscription loses its last listener.
void drop_if_unused(Delivery *run, int sub)
{
    if (!run->dropped[sub] && !dm_subscription_has_listeners(run->subs[sub])) {
        list_unlink(&run->subs[sub]->link);
        dm_subscription_retire(run->subs[sub]);
        run->dropped[sub] = true;
    }
}

void Delivery::act(Listener *self)
{
    int call = ++calls;
    int phase = call % 8;
    int sub = self->sub;
    if (closed || dropped[sub])
        return;
    if ((behaviour & ADD_LISTENER) && phase == 2)
        add_listener(sub);
    if ((behaviour & REMOVE_SELF) && phase == 3) {
        ZX_CHECK(dm_subscription_remove_listener(subs[sub], callback(), self) == 1);
        self->removed = true;
        drop_if_unused(this, sub);
    }
    if ((behaviour & REMOVE_OTHER) && phase == 4) {
        for (Listener *other : listeners)
            if (other != self && other->sub == sub &&
                dm_subscription_remove_listener(subs[sub], callback(), other)) {
                other->removed = true;
                break;
            }
        drop_if_unused(this, sub);
    }
    if ((behaviour & DROP_SUB) && phase == 5 && !dropped[sub]) {
        list_unlink(&subs[sub]->link);
        dm_subscription_retire(subs[sub]);
        dropped[sub] = true;
    }
    if ((behaviour & CLOSE_STREAM) && call == 6 + 8 * (int)(behaviour >> 5)) {
        // The channel's close: the open group goes, every subscription is
        // retired, and the transport delivers nothing more.
        dm_stream_reset_group(&stream);
        dm_stream_drop_subscriptions(&stream);
        for (bool &d : dropped)
            d = true;
        closed = true;
    }
}

Delivery *g_running; // the delivery whose parser runs

} // namespace

// The trades parser's way to the ping machinery: logged in order with the
// listener calls.
extern "C" void dm_ping_answer(zx_dm_connection *dm, zx_dm_time server_time)
{
    ZX_CHECK(dm == Delivery::dm());
    ZX_CHECK(g_running);
    g_running->log += "ping";
    record(&g_running->log, server_time);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const unsigned behaviour = data[0];
    zxfuzz::Schedule schedule(data[1]);
    const zxfuzz::ExactBuffer input(data + 2, size - 2);

    // All at once: the data always ends where the allocation ends.
    Delivery whole(behaviour);
    g_running = &whole;
    size_t whole_taken = whole.offer(input.data(), input.size());

    // In pieces: what has arrived and is not yet taken sits in a buffer of
    // its exact size, as it would at the front of the decoder's window.
    Delivery split(behaviour);
    g_running = &split;
    std::string pending;
    size_t split_taken = 0;
    for (size_t at = 0; at < input.size() && !split.failed && !split.closed;) {
        size_t piece = schedule.piece(input.size() - at);
        pending.append(input.data() + at, piece);
        at += piece;
        zxfuzz::ExactBuffer offered(pending.data(), pending.size());
        size_t taken = split.offer(offered.data(), offered.size());
        pending.erase(0, taken);
        split_taken += taken;
    }
    g_running = nullptr;

    // The generated seeds are well-formed streams: ctest checks that they
    // are read through to their end, so the targets start from real records.
    static const bool seeds_are_clean = std::getenv("ZX_FUZZ_SEEDS_ARE_CLEAN") != nullptr;
    if (seeds_are_clean) {
        ZX_CHECK(!whole.failed && !whole.log.empty());
        ZX_CHECK(whole.closed || whole_taken == input.size());
    }

    if (!whole.failed && !split.failed) {
        ZX_CHECK(whole.log == split.log);
        ZX_CHECK(whole.closed == split.closed);
        ZX_CHECK(whole_taken == split_taken);
        ZX_CHECK(whole.stream.group_id == split.stream.group_id);
        ZX_CHECK(whole.stream.count == split.stream.count);
    } else {
        size_t common = std::min(whole.log.size(), split.log.size());
        ZX_CHECK(whole.log.compare(0, common, split.log, 0, common) == 0);
    }
    return 0;
}
