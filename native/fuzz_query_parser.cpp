// Fuzz target: the query reply parsers (trade, value and session history,
// message history, the symbol directory, the own-data replies of a
// portfolio, the service replies) on arbitrary decoded bytes,
// delivered as the query transport delivers them: the parser gets all the
// bytes that remain, again and again; a positive result is the bytes taken,
// 0 waits for more data, a negative result fails the query. When the server
// closes, the parser is called once with (NULL, 0), then the query's
// failure routine runs unless the result has been reported, and the query
// is freed through its completion.
//
// Input: a byte choosing the parser (modulo 14), two bytes (little-endian)
// choosing the split point, then the decoded bytes. Each input is delivered
// twice, all at once and split in two; every call must take no more than it
// was offered and fail only with a documented error value, the callback
// must come exactly once, and when both deliveries succeed they must hand
// over the same records.
#include <string>

// Error values the harness makes stand for the transport's own.
#define DM_FILE_ID 0

#include "dm_market.h"
#include "dm_own_data.h"
#include "dm_service.h"
#include "fuzz_support.h"

namespace {

enum Kind {
    TRADES, VALUES, SESSIONS, MESSAGES, GUIDE, CLOSED, MY_TRADES, MY_ORDERS, REAL,
    MOVES, DESCR, SLAVES, ALERTS, BASKETS, KINDS
};

struct Parser {
    dm_query_parser parse;
    dm_query_completion completion;
    dm_query_failure failure;
};

const Parser kParsers[KINDS] = {
    {dm_parse_trade_history, nullptr, dm_trade_history_failed},
    {dm_parse_value_history, nullptr, dm_value_history_failed},
    {dm_parse_schedule, nullptr, dm_schedule_failed},
    {dm_parse_message_history, dm_message_history_done, dm_message_history_failed},
    {dm_parse_guide, dm_guide_done, dm_guide_failed},
    {dm_own_closed_positions.parser, dm_own_closed_positions.completion, dm_own_closed_positions.failure},
    {dm_own_trades.parser, dm_own_trades.completion, dm_own_trades.failure},
    {dm_own_orders.parser, dm_own_orders.completion, dm_own_orders.failure},
    {dm_own_real_positions.parser, dm_own_real_positions.completion, dm_own_real_positions.failure},
    {dm_parse_trailing_moves, nullptr, dm_trailing_moves_failed},
    {dm_parse_cancel_descr, dm_cancel_descr_done, dm_cancel_descr_failed},
    {dm_parse_slaves, dm_slaves_done, dm_slaves_failed},
    {dm_parse_alerts, dm_alerts_done, dm_alerts_failed},
    {dm_parse_baskets, dm_baskets_done, dm_baskets_failed},
};

zx_dm_connection *dm()
{
    static int token;
    return (zx_dm_connection *)&token;
}

// What one delivery's callback was handed.
struct Outcome {
    int calls = 0;
    int status = 0;
    std::string log;
};

template <class T>
void record(std::string *log, const T &field)
{
    log->append((const char *)&field, sizeof field);
}

// Texts are read to their NUL, so a missing one shows as a bad read.
void record_text(std::string *log, const char *text)
{
    if (text)
        log->append(text, std::strlen(text) + 1);
    else
        log->append("(null)");
}

void on_call(Outcome *o, zx_dm_connection *d, int status, int count, const void *records)
{
    ZX_CHECK(d == dm());
    o->calls++;
    o->status = status;
    ZX_CHECK(count >= 0);
    if (status < 0)
        ZX_CHECK(count == 0);
    ZX_CHECK(count == 0 || records);
    record(&o->log, count);
}

void check_keys(const char *key1, const char *key2, bool has_key2)
{
    ZX_CHECK(key1 && std::strcmp(key1, "EX") == 0);
    ZX_CHECK(has_key2 ? key2 && std::strcmp(key2, "SEC") == 0 : key2 == nullptr);
}

void on_trades(void *user, zx_dm_connection *d, int status, const char *exchange,
               const char *security, const zx_dm_trade *trades, int count)
{
    Outcome *o = (Outcome *)user;
    on_call(o, d, status, count, trades);
    check_keys(exchange, security, true);
    for (int i = 0; i < count; i++) {
        record(&o->log, trades[i].time);
        record(&o->log, trades[i].price);
        record(&o->log, trades[i].volume);
        record(&o->log, trades[i].tradeno);
        record(&o->log, trades[i].open_int);
        record(&o->log, trades[i].action);
    }
}

void on_values(void *user, zx_dm_connection *d, int status, const char *portfolio,
               const zx_dm_value_point *points, int count)
{
    Outcome *o = (Outcome *)user;
    on_call(o, d, status, count, points);
    check_keys(portfolio, nullptr, false);
    for (int i = 0; i < count; i++) {
        record(&o->log, points[i].time);
        record(&o->log, points[i].value);
    }
}

void on_sessions(void *user, zx_dm_connection *d, int status, const char *exchange,
                 const zx_dm_session *sessions, int count)
{
    Outcome *o = (Outcome *)user;
    on_call(o, d, status, count, sessions);
    check_keys(exchange, nullptr, false);
    for (int i = 0; i < count; i++) {
        record(&o->log, sessions[i].start);
        record(&o->log, sessions[i].end);
    }
}

void on_messages(void *user, zx_dm_connection *d, int status, const char *channel,
                 const zx_dm_message *messages, int count)
{
    Outcome *o = (Outcome *)user;
    on_call(o, d, status, count, messages);
    check_keys(channel, nullptr, false);
    for (int i = 0; i < count; i++) {
        record(&o->log, messages[i].msgno);
        record(&o->log, messages[i].time);
        for (const char *t : {messages[i].text1, messages[i].text2, messages[i].text3}) {
            // An empty text is NULL, never "".
            ZX_CHECK(!t || *t);
            record_text(&o->log, t);
        }
    }
}

void on_guide(void *user, zx_dm_connection *d, int status, const zx_dm_guide *guide)
{
    Outcome *o = (Outcome *)user;
    ZX_CHECK(guide);
    on_call(o, d, status, guide->count, guide->securities);
    for (const zx_dm_name_list &list : guide->lists) {
        ZX_CHECK(list.count >= 0 && (list.count == 0 || list.pairs));
        if (status < 0)
            ZX_CHECK(list.count == 0);
        record(&o->log, list.count);
        for (int i = 0; i < list.count; i++) {
            ZX_CHECK(list.pairs[i].code && list.pairs[i].name);
            record_text(&o->log, list.pairs[i].code);
            record_text(&o->log, list.pairs[i].name);
        }
    }
    for (int i = 0; i < guide->count; i++) {
        const zx_dm_security &s = guide->securities[i];
        for (const char *t : {s.exchange, s.code2, s.sectype, s.symbol, s.short_name, s.long_name,
                              s.extra_text}) {
            ZX_CHECK(t);
            record_text(&o->log, t);
        }
        ZX_CHECK(s.flag1 == 'A' || s.flag1 == 'S');
        ZX_CHECK(s.flag2 == 'M' || s.flag2 == 0);
        record(&o->log, s.flag1);
        record(&o->log, s.flag2);
        record(&o->log, s.decimals);
        record(&o->log, s.lot_size);
        record(&o->log, s.int3);
        record(&o->log, s.expiry);
        record(&o->log, s.strike);
        record(&o->log, s.punkt);
        record(&o->log, s.step);
    }
}

// Own-data texts hold at most 29 characters.
void record_short_text(std::string *log, const char *text)
{
    ZX_CHECK(text && std::strlen(text) <= 29);
    record_text(log, text);
}

void on_closed(void *user, zx_dm_connection *d, int status, const char *portfolio,
               const zx_dm_closed_position *r, int count)
{
    Outcome *o = (Outcome *)user;
    on_call(o, d, status, count, r);
    check_keys(portfolio, nullptr, false);
    for (int i = 0; i < count; i++) {
        record_short_text(&o->log, r[i].exchange);
        record_short_text(&o->log, r[i].security);
        record(&o->log, r[i].amount);
        record(&o->log, r[i].price_buy);
        record(&o->log, r[i].price_sell);
        record(&o->log, r[i].postime);
        record(&o->log, r[i].order_open);
        record(&o->log, r[i].order_close);
    }
}

void on_my_trades(void *user, zx_dm_connection *d, int status, const char *portfolio,
                  const zx_dm_portfolio_trade *r, int count)
{
    Outcome *o = (Outcome *)user;
    on_call(o, d, status, count, r);
    check_keys(portfolio, nullptr, false);
    for (int i = 0; i < count; i++) {
        record_short_text(&o->log, r[i].exchange);
        record_short_text(&o->log, r[i].security);
        record(&o->log, r[i].side);
        record(&o->log, r[i].price);
        record(&o->log, r[i].volume);
        record(&o->log, r[i].datetime);
        record(&o->log, r[i].orderno);
        record(&o->log, r[i].tradeno);
    }
}

void on_my_orders(void *user, zx_dm_connection *d, int status, const char *portfolio,
                  const zx_dm_order *r, int count)
{
    Outcome *o = (Outcome *)user;
    on_call(o, d, status, count, r);
    check_keys(portfolio, nullptr, false);
    for (int i = 0; i < count; i++) {
        record_short_text(&o->log, r[i].exchange);
        record_short_text(&o->log, r[i].security);
        record_short_text(&o->log, r[i].text);
        ZX_CHECK(r[i].source == 0 && r[i].status_mask == 0 && r[i].quote_buy == 0 &&
                 r[i].quote_sell == 0 && r[i].quote_last == 0 && r[i].quote_extra == 0);
        record(&o->log, r[i].orderid);
        record(&o->log, r[i].action);
        record(&o->log, r[i].type);
        record(&o->log, r[i].state);
        record(&o->log, r[i].price);
        record(&o->log, r[i].stop);
        record(&o->log, r[i].amount);
        record(&o->log, r[i].filled);
        record(&o->log, r[i].code4);
        record(&o->log, r[i].value5);
        record(&o->log, r[i].datetime);
        record(&o->log, r[i].orderno);
        record(&o->log, r[i].validity);
        record(&o->log, r[i].cookie);
    }
}

void on_real(void *user, zx_dm_connection *d, int status, const char *portfolio,
             const zx_dm_real_position *r, int count)
{
    Outcome *o = (Outcome *)user;
    on_call(o, d, status, count, r);
    check_keys(portfolio, nullptr, false);
    for (int i = 0; i < count; i++) {
        record_short_text(&o->log, r[i].exchange);
        record_short_text(&o->log, r[i].security);
        record(&o->log, r[i].amount);
    }
}

void on_moves(void *user, zx_dm_connection *d, int status, const char *portfolio,
              int64_t orderno, const zx_dm_value_point *points, int count)
{
    on_values(user, d, status, portfolio, points, count);
    ZX_CHECK(orderno == 42);
}

void check_text(std::string *log, const char *text, size_t limit)
{
    ZX_CHECK(text && std::strlen(text) <= limit);
    record_text(log, text);
}

void on_descr(void *user, zx_dm_connection *d, int status, const zx_dm_cancel_descr *descr)
{
    Outcome *o = (Outcome *)user;
    on_call(o, d, status, descr ? 1 : 0, descr);
    ZX_CHECK((status < 0) == (descr == nullptr));
    if (descr) {
        record(&o->log, descr->orderno);
        record(&o->log, descr->time);
        check_text(&o->log, descr->text, 2047);
    }
}

void on_slaves(void *user, zx_dm_connection *d, int status, const zx_dm_slave *s, int count)
{
    Outcome *o = (Outcome *)user;
    on_call(o, d, status, count, s);
    for (int i = 0; i < count; i++) {
        for (const char *t : {s[i].portfolio, s[i].slave, s[i].slave_text3, s[i].slave_exchange})
            check_text(&o->log, t, 63);
        record(&o->log, s[i].factor);
        record(&o->log, s[i].active);
    }
}

void on_alerts(void *user, zx_dm_connection *d, int status, const zx_dm_alert *a, int count)
{
    Outcome *o = (Outcome *)user;
    on_call(o, d, status, count, a);
    for (int i = 0; i < count; i++) {
        check_text(&o->log, a[i].alert_text1, 31);
        check_text(&o->log, a[i].alert_text2, 63);
        check_text(&o->log, a[i].alert_text3, 127);
        check_text(&o->log, a[i].alert_text4, 127);
        check_text(&o->log, a[i].alert_text5, 255);
        check_text(&o->log, a[i].alert_text6, 63);
        record(&o->log, a[i].alertno);
        record(&o->log, a[i].alert_number2);
        record(&o->log, a[i].alert_time1);
        record(&o->log, a[i].alert_value1);
        record(&o->log, a[i].alert_time2);
        record(&o->log, a[i].alert_value2);
        for (int32_t v : {a[i].alert_int1, a[i].alert_int2, a[i].alert_int3, a[i].alert_int4,
                          a[i].alert_int5, a[i].alert_int6})
            record(&o->log, v);
    }
}

void on_baskets(void *user, zx_dm_connection *d, int status, const zx_dm_basket *b, int count)
{
    Outcome *o = (Outcome *)user;
    on_call(o, d, status, count, b);
    for (int i = 0; i < count; i++) {
        ZX_CHECK(b[i].exchange && std::strcmp(b[i].exchange, "BASKETS") == 0);
        check_text(&o->log, b[i].basket_text1, 63);
        check_text(&o->log, b[i].basket_text2, 63);
        check_text(&o->log, b[i].basket_text3, 127);
        ZX_CHECK(b[i].count >= 0 && (b[i].count == 0 || b[i].items));
        record(&o->log, b[i].count);
        for (int k = 0; k < b[i].count; k++) {
            check_text(&o->log, b[i].items[k].exchange, 63);
            check_text(&o->log, b[i].items[k].security, 63);
            record(&o->log, b[i].items[k].count);
        }
    }
}

void *callback_of(Kind kind)
{
    switch (kind) {
    case TRADES: return (void *)on_trades;
    case VALUES: return (void *)on_values;
    case SESSIONS: return (void *)on_sessions;
    case MESSAGES: return (void *)on_messages;
    case GUIDE: return (void *)on_guide;
    case CLOSED: return (void *)on_closed;
    case MY_TRADES: return (void *)on_my_trades;
    case MY_ORDERS: return (void *)on_my_orders;
    case REAL: return (void *)on_real;
    case MOVES: return (void *)on_moves;
    case DESCR: return (void *)on_descr;
    case SLAVES: return (void *)on_slaves;
    case ALERTS: return (void *)on_alerts;
    default: return (void *)on_baskets;
    }
}

bool is_error(int r, int code)
{
    return ZX_DM_ERROR_CODE(r) == code;
}

// One delivery of the input to a fresh query, as dm_query_start leaves it.
class Delivery {
public:
    explicit Delivery(Kind kind) : query_((dm_query *)std::calloc(1, sizeof(dm_query)))
    {
        ZX_CHECK(query_);
        list_init(&query_->link);
        query_->parser = kParsers[kind].parse;
        query_->completion = kParsers[kind].completion;
        query_->failure = kParsers[kind].failure;
        query_->key1 = strdup("EX");
        query_->key2 = kind == TRADES ? strdup("SEC") : nullptr;
        query_->number = kind == MOVES ? 42 : 0;
        query_->callback = callback_of(kind);
        query_->user = &outcome;
    }
    // dm_query_free without the transport.
    ~Delivery()
    {
        if (query_->completion)
            query_->completion(dm(), query_);
        std::free(query_->results);
        std::free(query_->key1);
        std::free(query_->key2);
        std::free(query_);
    }
    Delivery(const Delivery &) = delete;
    Delivery &operator=(const Delivery &) = delete;

    // Offers data[0..size) until the parser waits or fails (dm_query_data
    // with data); returns the bytes taken.
    size_t offer(const char *data, size_t size)
    {
        size_t at = 0;
        while (at < size && !failed_) {
            int r = query_->parser(dm(), query_, data + at, (int)(size - at));
            query_->partial = r == 0;
            if (r < 0) {
                ZX_CHECK(is_error(r, ZX_DM_E_PROTOCOL) || is_error(r, ZX_DM_E_NO_MEMORY));
                fail(r);
                break;
            }
            if (r == 0)
                break;
            ZX_CHECK((size_t)r <= size - at);
            at += (size_t)r;
        }
        return at;
    }

    // The server has closed: the final call, then the failure routine
    // unless the result has been reported (dm_query_data without data).
    void close()
    {
        if (!failed_) {
            int r = query_->parser(dm(), query_, nullptr, 0);
            if (r < 0)
                ZX_CHECK(is_error(r, ZX_DM_E_STREAM_ENDED) || is_error(r, ZX_DM_E_NO_MEMORY) ||
                         is_error(r, ZX_DM_E_PROTOCOL));
            fail(r < 0 ? r : DM_ERR(ZX_DM_E_STREAM_ENDED));
        }
        ZX_CHECK(outcome.calls == 1);
        ZX_CHECK(!query_->callback);
    }

    bool failed() const { return failed_; }
    Outcome outcome;

private:
    // The transport's report_failure: the failure routine runs only while
    // the callback has not been taken.
    void fail(int status)
    {
        if (status < 0)
            failed_ = true;
        if (query_->callback && query_->failure)
            query_->failure(dm(), query_, status);
        query_->callback = nullptr;
    }

    dm_query *query_;
    bool failed_ = false;
};

} // namespace

// The slaves parser's hook: no connection here, so no accounts are added.
extern "C" dm_login_data *dm_service_login_data(zx_dm_connection *)
{
    return nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const Kind kind = (Kind)(data[0] % KINDS);
    const size_t length = size - 3;
    const size_t split_at = (data[1] | (size_t)data[2] << 8) % (length + 1);
    const zxfuzz::ExactBuffer input(data + 3, length);

    // All at once: the data always ends where the allocation ends.
    Delivery whole(kind);
    whole.offer(input.data(), input.size());
    whole.close();

    // In two pieces: what was not taken of the first waits in front of the
    // second, in a buffer of its exact size.
    Delivery split(kind);
    const zxfuzz::ExactBuffer first(input.data(), split_at);
    size_t taken = split.offer(first.data(), first.size());
    if (!split.failed()) {
        std::string rest(first.data() + taken, first.size() - taken);
        rest.append(input.data() + split_at, length - split_at);
        const zxfuzz::ExactBuffer second(rest.data(), rest.size());
        split.offer(second.data(), second.size());
    }
    split.close();

    // The generated seeds are whole replies: ctest checks that they are
    // read through to a successful report.
    static const bool seeds_are_clean = std::getenv("ZX_FUZZ_SEEDS_ARE_CLEAN") != nullptr;
    if (seeds_are_clean)
        ZX_CHECK(whole.outcome.status >= 0 && whole.outcome.log.size() > sizeof(int));

    if (whole.outcome.status >= 0 && split.outcome.status >= 0)
        ZX_CHECK(whole.outcome.log == split.outcome.log);
    return 0;
}
