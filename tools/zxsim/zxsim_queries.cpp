// zxsim routes for the zbin queries and the order commands.
#include "zxsim_queries.h"

#include "zbin_compressor.h"
#include "zbin_record_writer.h"

namespace zxsim {

namespace {

// Copies the timing and splitting of a delivery onto a finished reply. The callers run it last,
// because Reply::message replaces the whole Reply and would drop values set earlier.
void apply(Reply &reply, const Delivery &delivery)
{
    reply.chunks = delivery.chunks;
    reply.chunk_delay_ms = delivery.chunk_delay_ms;
    reply.delay_ms = delivery.delay_ms;
}

// The records without the lone end mark (one byte, 0xF0) that ends them.
std::string without_final_end(const std::string &records)
{
    // The cast matters where char is signed: there the byte 0xF0 reads as -16 and would not equal
    // 240. Empty input, which guide_records gives for an empty guide, passes through because
    // back() needs at least one byte.
    if (!records.empty() && (unsigned char)records.back() == 0xF0)
        return records.substr(0, records.size() - 1);
    return records;
}

}  // namespace

Reply zbin_reply(const std::string &records, Fault fault, const Delivery &delivery)
{
    Reply reply;
    if (fault == Fault::Forbidden)
        reply = Reply::message(403, "Forbidden", "Access denied");
    else if (fault == Fault::ServerError)
        reply = Reply::message(500, "Internal Server Error", "Query failed");
    // Error replies carry plain message text and skip the compression below, but they still get
    // the delivery, so a refusal can be delayed or split as well.
    if (fault == Fault::Forbidden || fault == Fault::ServerError) {
        apply(reply, delivery);
        return reply;
    }
    // The cut is made on the decoded records before encoding. The client therefore gets a body
    // that decompresses but lacks its last end mark, not a damaged compressed stream.
    std::string body = fault == Fault::CutBeforeEnd ? without_final_end(records) : records;
    zbin::EncodeOptions options;
    options.end_marker = true;
    std::vector<uint8_t> packed = zbin::encode(body, options);
    reply.header_lines = {"Content-Type: application/octet-stream"};
    reply.body.assign(packed.begin(), packed.end());
    apply(reply, delivery);
    return reply;
}

std::string trade_records(const std::vector<SimTrade> &trades)
{
    zbin::RecordWriter w;
    for (const SimTrade &t : trades)
        w.timestamp(t.time).decimal(t.price).decimal(t.volume).integer(t.tradeno)
            .decimal(t.open_int).integer(t.action).end();
    // This second end closes the list, after the end of each trade. With no trades it is the only
    // thing written, so an empty list still gives a terminated body.
    w.end();
    return w.text();
}

std::string value_records(const std::vector<SimValue> &values)
{
    zbin::RecordWriter w;
    for (const SimValue &v : values)
        w.timestamp(v.time).decimal(v.value).end();
    w.end();
    return w.text();
}

std::string session_records(const std::vector<SimSession> &sessions)
{
    zbin::RecordWriter w;
    for (const SimSession &s : sessions)
        w.timestamp(s.start).timestamp(s.end).end();
    w.end();
    return w.text();
}

std::string message_records(const std::vector<SimMessage> &messages)
{
    zbin::RecordWriter w;
    for (const SimMessage &m : messages)
        w.integer(m.msgno).timestamp(m.time).string(m.text1).string(m.text2).string(m.text3).end();
    w.end();
    return w.text();
}

std::string guide_records(const SimGuide &guide)
{
    zbin::RecordWriter w;
    auto securities = [&] {
        if (guide.securities.empty())
            return;
        // A section is a header record with its type, one record per row and a lone end. An empty
        // section is left out entirely, header included.
        w.header(4).end();
        for (const SimSecurity &s : guide.securities) {
            w.string(s.exchange).string(s.code2).string(s.sectype).string(s.symbol)
                .string(s.short_name).string(s.long_name).integer(s.flag1).integer(s.decimals)
                .integer(s.lot_size).integer(s.int3).integer(s.flag2).timestamp(s.expiry)
                .decimal(s.strike).decimal(s.punkt);
            // The optional pair comes last, so a record without it just ends sooner and the
            // earlier items keep their positions.
            if (s.has_extra)
                w.string(s.extra_text).decimal(s.step);
            w.end();
        }
        w.end();
    };
    // The flag only moves the securities before or after the three lists; the lists keep their own
    // order.
    if (guide.securities_first)
        securities();
    for (int list = 0; list < 3; list++) {
        if (guide.lists[list].empty())
            continue;
        // The list index is zero-based and section types start at 1, so lists[2] is sent as type
        // 3.
        w.header(list + 1).end();
        for (const auto &pair : guide.lists[list])
            w.string(pair.first).string(pair.second).end();
        w.end();
    }
    if (!guide.securities_first)
        securities();
    return w.text();
}

void add_query(Server &server, const std::string &path_prefix, const Reply &reply)
{
    server.route("GET", path_prefix, reply);
}

// Builds the text block of a command. The tag "place-order" with the one line "OK" gives
// "<place-order>", "OK" and "</place-order>", each ended by CR LF. A Forbidden or ServerError
// fault returns earlier, without block or X-Order-NO header.
Reply command_reply(const CommandReply &command)
{
    Reply reply;
    if (command.fault == Fault::Forbidden)
        reply = Reply::message(403, "Forbidden", "Order refused");
    else if (command.fault == Fault::ServerError)
        reply = Reply::message(500, "Internal Server Error", "Order failed");
    if (command.fault == Fault::Forbidden || command.fault == Fault::ServerError) {
        apply(reply, command.delivery);
        return reply;
    }
    reply.header_lines = {"Content-Type: text/plain"};
    if (!command.order_no.empty())
        reply.header_lines.push_back("X-Order-NO: " + command.order_no);
    std::string body;
    for (const auto &line : command.before)
        body += line + "\r\n";
    body += "<" + command.tag + ">\r\n";
    for (const auto &line : command.lines)
        body += line + "\r\n";
    if (command.fault != Fault::CutBeforeEnd) {
        body += "</" + command.tag + ">\r\n";
        for (const auto &line : command.after)
            body += line + "\r\n";
    }
    reply.body = body;
    apply(reply, command.delivery);
    return reply;
}

void add_command(Server &server, const std::string &method, const std::string &path_prefix,
                 const CommandReply &reply)
{
    // The reply is built once, here; changing the CommandReply afterwards does not affect the
    // route.
    server.route(method, path_prefix, command_reply(reply));
}

}  // namespace zxsim
