// Writes the seed corpus of every fuzz target into the folder given as its
// argument (one subfolder per target), made with the project's encoder from
// sample streams, so no binary input is kept in the repository.
//
// Each seed starts with the target's own control bytes (see the targets'
// headers): decoder and parsers two, login one, readers a length and ops.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "sample_streams.h"
#include "zbin_bit_writer.h"
#include "zbin_compressor.h"
#include "zbin_record_writer.h"

namespace {

// Set once in main before the seed functions run, because write puts each target's folder under
// it.
std::string g_root;

// Creates only the last component of the path, so the root must be made before its subfolders. An
// existing path counts as success, which lets write call this for each seed and lets the tool run
// again over an old folder. Other errors end the program with status 1.
void make_dir(const std::string &path)
{
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

// Replaces an earlier seed of the same name. The tests run in order: the file opened, all bytes
// were taken, then the close succeeded. The close is tested too because buffered bytes may reach
// the disk only then, and a full disk would otherwise leave a short seed unnoticed.
void write(const std::string &target, const std::string &name, const std::string &bytes)
{
    std::string dir = g_root + "/" + target;
    make_dir(dir);
    std::string path = dir + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f)) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

// Copies by range rather than as a C string, so zero bytes inside encoded data are kept.
std::string text(const std::vector<uint8_t> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Each value is cut to one byte. Building the bytes by count keeps a zero, where a string literal
// would end at it.
std::string control(unsigned a, unsigned b)
{
    return std::string(1, (char)a) + std::string(1, (char)b);
}

void decoder_seeds()
{
    const std::string stream = samples::trades(1, 1500) + samples::quotes(2, 1500);
    zbin::EncodeOptions with_end;
    with_end.end_marker = true;
    write("fuzz_zbin_decoder", "matches", control(1, 0) + text(zbin::encode(stream, with_end)));
    // Matches are switched off and the sample is cut to its first 600 bytes, so the compressed
    // data carries literals only.
    zbin::EncodeOptions literals;
    literals.use_matches = false;
    write("fuzz_zbin_decoder", "literals",
          control(2, 0) + text(zbin::encode(stream.substr(0, 600), literals)));
    // A live stream: pieces with end markers, history running on across them.
    zbin::StreamEncoder live;
    // One encoder serves the whole loop, since a new one per piece would lose the history. The
    // stream is cut every 97 bytes, and substr shortens the last piece to what remains.
    std::string pieces;
    for (size_t at = 0; at < stream.size(); at += 97)
        pieces += text(live.piece(stream.substr(at, 97)));
    write("fuzz_zbin_decoder", "pieces", control(3, 0) + pieces);
    // Every distance class and the longest matches, by hand.
    zbin::BitWriter w;
    // These 64 literals are the history for the first matches. After distances 1 and 2 the output
    // is 64 + 63 + 63 = 190 bytes, so the match at distance 256 already points before the start of
    // the stream, and so do the longer ones after it.
    for (int i = 0; i < 64; i++)
        w.literal((uint8_t)('a' + i % 26));
    for (int distance : {1, 2, 256, 257, 512, 513, 1024, 4096, 16385, 32768})
        w.match(63, distance);
    w.match(2, 1);
    // The marker is not the last token: a literal and a far match follow, so the seed also has
    // data behind an end marker.
    w.end_marker();
    w.literal('z');
    w.match(3, 20000);
    write("fuzz_zbin_decoder", "tokens", control(4, 0) + text(w.bytes()));
    write("fuzz_zbin_decoder", "worked", control(5, 0) + std::string("\x87\x2D\xA6\x2A", 4));
}

void reader_seeds()
{
    // The length 10 is given because the second byte is zero; without it the string would stop
    // after one byte.
    const std::string ops("\x10\x00\x01\x02\x03\x14\x36\x07\x08\x09", 10);
    // The first byte holds the number of ops less one, here 9 for ten ops; then come the ops and
    // the stream.
    write("fuzz_zbin_reader", "trades", std::string(1, (char)(ops.size() - 1)) + ops +
                                           samples::trades(3, 300));
    write("fuzz_zbin_reader", "quotes", std::string(1, (char)(ops.size() - 1)) + ops +
                                           samples::quotes(4, 300));
    write("fuzz_zbin_reader", "messages", std::string(1, (char)(ops.size() - 1)) + ops +
                                             samples::messages(5, 200));
}

void parser_seeds(const std::string &target, std::string (*stream)(uint32_t, size_t))
{
    // Plain delivery, then listener behaviours, each with its own schedule.
    const unsigned behaviours[] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F, 0x3E};
    // One number serves as both the schedule byte and the sample seed, running from 10 to 17, so
    // the streams differ as well as the behaviours. Files are named by the behaviour in decimal:
    // 0x1F gives stream-31.
    uint32_t seed = 10;
    for (unsigned b : behaviours) {
        write(target, "stream-" + std::to_string(b), control(b, seed) + stream(seed, 1200));
        seed++;
    }
}

void login_seeds()
{
    // The prefix is a single byte here, so control, which makes two, does not fit.
    write("fuzz_login_reply", "crlf", std::string(1, '\x01') + samples::login_reply(true));
    write("fuzz_login_reply", "lf", std::string(1, '\x02') + samples::login_reply(false));
}

// Whole query replies, one per parser of fuzz_query_parser: its selector,
// a split point, then the reply. Each is split inside a record.
void query_seeds()
{
    // The selectors below follow the order of Kind in the query target, 0 for TRADES up to 13 for
    // BASKETS, so a change there must be repeated here. The split point takes two bytes, low byte
    // first: the second argument of control, then the single byte appended after it.
    const std::string target = "fuzz_query_parser";
    zbin::RecordWriter w;
    for (int i = 0; i < 40; i++) {
        w.timestamp(2026, 3, 1 + i % 28, 10, i % 60, (i * 7) % 60);
        w.decimal(101.25 + i).decimal(10 + i).integer(900000 + i);
        // Every third record stops before these two fields, so short and full records are mixed in
        // one reply.
        if (i % 3 != 0)
            w.decimal(5000 + i).integer(i % 2 ? 1 : 2);
        w.end();
    }
    // A record without fields closes the list.
    w.end();
    write(target, "trades", control(0, 37) + std::string(1, '\0') + w.text());
    // The writer is shared by all replies and keeps its text, so it must be cleared or the next
    // seed would begin with this one.
    w.clear();
    for (int i = 0; i < 30; i++)
        w.timestamp(2026, 1 + i % 12, 1 + i % 28, 0, 0, 0).decimal(100000.5 - i * 13).end();
    w.end();
    write(target, "values", control(1, 19) + std::string(1, '\0') + w.text());
    w.clear();
    for (int i = 0; i < 10; i++)
        w.timestamp(2026, 5, 1 + i, 10, 0, 0).timestamp(2026, 5, 1 + i, 18, 45, 0).end();
    w.end();
    write(target, "sessions", control(2, 23) + std::string(1, '\0') + w.text());
    w.clear();
    for (int i = 0; i < 12; i++) {
        w.integer(7000 + i).timestamp(2026, 6, 2, 9, i, 0);
        // Messages 0, 4 and 8 have an empty second text, which the target's callback must receive
        // as NULL, not as an empty string.
        w.string("from" + std::to_string(i)).string(i % 4 ? "subject" : "");
        w.string(std::string(40 + 30 * i, (char)('a' + i)));
        if (i % 2)
            w.integer(i);
        w.end();
    }
    w.end();
    // The high byte is 1 here, so the split point is 101 + 256 = 357, taken modulo the reply
    // length plus one.
    write(target, "messages", control(3, 101) + std::string(1, '\1') + w.text());
    w.clear();
    // Headers 1 to 3 each open a list of code and name pairs, closed by its own empty record;
    // header 4 then opens the securities.
    for (int list = 1; list <= 3; list++) {
        w.header(list).end();
        for (int i = 0; i < 4; i++)
            w.string("C" + std::to_string(list * 10 + i)).string("Name " + std::to_string(i)).end();
        w.end();
    }
    w.header(4).end();
    for (int i = 0; i < 6; i++) {
        w.string("EX").string("C" + std::to_string(i)).string(i % 2 ? "F" : "S");
        w.string("SYM" + std::to_string(i)).string("Short").string("A longer name");
        w.integer(i % 2).integer(2).integer(1 + i).integer(0).integer(i % 3 == 0);
        w.timestamp(2026, 12, 15, 0, 0, 0).decimal(0).decimal(1.0);
        // Only odd securities carry these two fields. The target's callback demands non-null texts
        // for the even ones as well.
        if (i % 2)
            w.string("extra").decimal(0.01);
        w.end();
    }
    w.end();
    write(target, "guide", control(4, 77) + std::string(1, '\0') + w.text());
    // Own-data replies: records opened by header 1, ended by header 14.
    w.clear();
    for (int i = 0; i < 3; i++)
        w.header(1).string("FORTS").string("RIH" + std::to_string(i)).decimal(2 + i).decimal(10)
            .decimal(12.5).timestamp(2026, 3, 2, 11, i, 0).integer(100 + i).integer(200 + i).end();
    w.header(14).end();
    write(target, "closed", control(5, 29) + std::string(1, '\0') + w.text());
    w.clear();
    // The last number starts at 4294967297, which is 2^32 + 1, so a reader that kept only 32 bits
    // would turn it into 1.
    for (int i = 0; i < 35; i++)
        w.header(1).string("MICEX").string("GAZP").integer(1 + i % 2).decimal(101.5 + i)
            .decimal(10).timestamp(2026, 3, 2, 11, i, 0).integer(77).integer(4294967297LL + i).end();
    w.header(14).end();
    write(target, "my-trades", control(6, 41) + std::string(1, '\0') + w.text());
    w.clear();
    for (int i = 0; i < 4; i++) {
        w.header(1).string("MICEX").string("SBER").integer(5 + i).integer(1).integer(2).integer(6)
            .decimal(99.5).decimal(0).decimal(10).decimal(3).integer(4).string("accepted")
            .decimal(1.25).timestamp(2026, 3, 2, 11, i, 0).integer(555 + i).integer(2);
        // The final number is present only in odd records and is too large for 32 bits.
        if (i % 2)
            w.integer(9000000000LL + i);
        w.end();
    }
    w.header(14).end();
    write(target, "my-orders", control(7, 53) + std::string(1, '\0') + w.text());
    w.clear();
    // One negative and one fractional amount, so neither sign nor fraction may be lost.
    w.header(1).string("MICEX").string("GAZP").decimal(-5).end();
    w.header(1).string("MICEX").string("SBER").decimal(7.5).end();
    w.header(14).end();
    write(target, "real", control(8, 9) + std::string(1, '\0') + w.text());
    // Service replies.
    w.clear();
    for (int i = 0; i < 5; i++)
        w.timestamp(2026, 3, 2, 11, i, 0).decimal(101.5 + i).end();
    w.end();
    write(target, "moves", control(9, 13) + std::string(1, '\0') + w.text());
    w.clear();
    // A single record with no empty record after it. Its text of 1500 characters stays within the
    // 2047 that the target's callback accepts.
    w.integer(4294967297LL).timestamp(2026, 3, 2, 11, 0, 0).string(std::string(1500, 'w')).end();
    write(target, "descr", control(10, 200) + std::string(1, '\0') + w.text());
    w.clear();
    // The third text is empty. Unlike the message texts, it must reach the callback as an empty
    // string, since a null pointer fails the check there.
    for (int i = 0; i < 3; i++)
        w.string("DEMO01").string("SLAVE" + std::to_string(i)).string("").string("FORTS")
            .decimal(0.25 * i).integer(i % 2).end();
    w.end();
    write(target, "slaves", control(11, 31) + std::string(1, '\0') + w.text());
    w.clear();
    // The text of 200 characters fits the limit of 255 for the fifth text but would exceed the
    // limit of each other text in the record.
    for (int i = 0; i < 3; i++)
        w.string("alert").string("GAZP above").integer(12 + i).integer(13).integer(1)
            .timestamp(2026, 3, 2, 11, i, 0).integer(2).integer(3).integer(4).decimal(1.5)
            .timestamp(2026, 3, 2, 12, i, 0).decimal(2.5).integer(5).integer(6).string("t3")
            .string("t4").string(std::string(200, 'e')).string("t6").end();
    w.end();
    write(target, "alerts", control(12, 97) + std::string(1, '\0') + w.text());
    w.clear();
    // Basket b has b items, so the first is empty and the last has two. Each item list ends with
    // an empty record, and nothing more follows the last basket.
    for (int b = 0; b < 3; b++) {
        w.string("basket" + std::to_string(b)).string("Basket").string("A longer name").end();
        for (int i = 0; i < b; i++)
            w.string("MICEX").string("SEC" + std::to_string(i)).integer(10 * i).end();
        w.end();
    }
    write(target, "baskets", control(13, 45) + std::string(1, '\0') + w.text());
}

// Bar download replies and live trades for fuzz_bar_parser: its mode, two
// schedule bytes, then the data.
void bar_seeds()
{
    const std::string target = "fuzz_bar_parser";
    zbin::RecordWriter w;
    for (int i = 0; i < 30; i++) {
        w.timestamp(2026, 3, 1, 10 + i / 60, i % 60, 0);
        w.decimal(100.5 + i).decimal(101 + i).decimal(99.25 + i).decimal(100 + i).decimal(10 + i);
        if (i % 4)
            w.decimal(5000 + i);
        // Bars 0 and 28 are multiples of both 4 and 7, so there this string comes directly where
        // other bars have the optional decimal.
        if (i % 7 == 0)
            w.string("later").integer(i);
        w.end();
    }
    w.end();
    write(target, "block", control(0, 37) + std::string(1, '\0') + w.text());
    // The same reply is written under modes 0, 1 and 2; only the control bytes differ.
    write(target, "count-back", control(1, 5) + std::string(1, '\0') + w.text());
    write(target, "count-forward", control(2, 9) + std::string(1, '\0') + w.text());
    std::string trades;
    for (int i = 0; i < 64; i++) {
        // The time as fourteen decimal digits, year down to second. For i = 1 the minute is 37 and
        // the second 1, giving 20260301103701.
        uint64_t digits = 20260301100000ull + (uint64_t)(i * 37 % 60) * 100 + (uint64_t)(i % 60);
        uint64_t packed = 0;
        // Packs one decimal digit into each four bits, the last digit lowest: fourteen digits fill
        // 56 bits. The shift by 8 afterwards leaves the low byte zero, so the example becomes
        // 0x2026030110370100. Time and price are then appended in the machine's own byte order, 16
        // bytes per trade.
        for (int shift = 0; shift < 56; shift += 4, digits /= 10)
            packed |= (digits % 10) << shift;
        packed <<= 8;
        double price = 100 + i % 9;
        trades.append((const char *)&packed, 8).append((const char *)&price, 8);
    }
    write(target, "trades", control(3, 0) + std::string(1, '\0') + trades);
}

} // namespace

// A portfolio channel's first data and later changes: money, orders that
// rest, fill and end, trades, positions long and short, closed deals,
// trailing orders of every type with a move, kinds 8 and 9, the ping.
void portfolio_seeds()
{
    zbin::RecordWriter w;
    w.header(0).decimal(1.0).decimal(100000.0).decimal(0.5).decimal(99000.0).end();
    // Orders alternate between two securities and are numbered 1001 to 1006. The fourth number is
    // 1 for the first three, then 5, 6 and 4. Once an order is held, the portfolio target sends
    // quotes for the first one between records.
    for (int i = 1; i <= 6; i++)
        w.header(1).string("MICEX").string(i % 2 ? "GAZP" : "SBER").integer(i).integer(1)
            .integer(2).integer(i <= 3 ? 1 : 4 + i % 3).decimal(100.5 + i).decimal(0.0)
            .decimal(10.0).decimal(0.0).integer(0).string("ok").decimal(0.0)
            .timestamp(2012, 2, 14, 10, 15, i).integer(1000 + i).integer(1).integer(i).end();
    w.header(2).string("MICEX").string("GAZP").integer(1).decimal(101.5).decimal(3.0)
        .timestamp(2012, 2, 14, 10, 16, 0).integer(1001).integer(5001).end();
    w.header(3).string("MICEX").string("GAZP").decimal(-5.0).decimal(1.0).decimal(100.0).end();
    w.header(3).string("MICEX").string("SBER").decimal(5.0).decimal(0.0).decimal(90.0).end();
    w.header(4).string("MICEX").string("GAZP").decimal(2.0).decimal(10.0).decimal(12.0)
        .timestamp(2012, 2, 14, 10, 17, 0).integer(1).integer(2).end();
    const std::string first = w.text();
    w.clear();
    // Order 1001 again, now with 5 as its fourth number where the first part had 1, so this
    // changes a known order instead of adding one.
    w.header(1).string("MICEX").string("GAZP").integer(1).integer(1).integer(2).integer(5)
        .decimal(100.5).decimal(0.0).decimal(10.0).decimal(0.0).integer(0).string("x")
        .decimal(0.0).timestamp(2012, 2, 14, 10, 18, 0).integer(1001).integer(1).end();
    // An exact repeat of the record before, so a change that brings nothing new is covered too.
    w.header(1).string("MICEX").string("GAZP").integer(1).integer(1).integer(2).integer(5)
        .decimal(100.5).decimal(0.0).decimal(10.0).decimal(0.0).integer(0).string("x")
        .decimal(0.0).timestamp(2012, 2, 14, 10, 18, 0).integer(1001).integer(1).end();
    w.header(5).string("MICEX").string("GAZP").integer(9).integer(1).integer(2).integer(6)
        .decimal(1.0).decimal(0.0).decimal(1.0).decimal(0.0).integer(0).integer(3).decimal(0.0)
        .timestamp(2012, 2, 14, 10, 19, 0).integer(44).integer(1).end();
    // Takes the security that was short by 5 in the first part to an amount of zero.
    w.header(3).string("MICEX").string("GAZP").decimal(0.0).decimal(0.0).decimal(0.0).end();
    for (int type = 7; type <= 11; type++) {
        w.header(6).string("MICEX").string("GAZP").integer(70 + type).timestamp(0).integer(1)
            .integer(type).integer(3).integer(4).decimal(5.0).integer(1).integer(2).integer(12)
            .decimal(100.0).timestamp(0);
        // The fields from here depend on the type; type 10 has none of its own. The two written
        // after the branches are common to all five types.
        if (type == 7)
            w.integer(1).integer(2).decimal(0.5);
        else if (type == 8)
            w.integer(6).integer(3).decimal(1.5).decimal(2.5).integer(1);
        else if (type == 9)
            w.integer(0).integer(4).decimal(0.25);
        else if (type == 11)
            w.integer(1).integer(0).integer(5).integer(6);
        w.integer(2).decimal(0.75).end();
        // The move names its trailing order by the same number, 77 to 81, so it has to come after
        // the record that introduces that order.
        w.header(7).integer(70 + type).decimal(101.5).timestamp(2012, 2, 14, 10, 20, 0).end();
    }
    w.header(8).string("MICEX").string("GAZP").string("t").integer(5).integer(1).integer(2)
        .integer(3).integer(4).decimal(1.0).decimal(2.0).decimal(3.0).timestamp(0).end();
    w.header(9).string("MICEX").string("GAZP").integer(6).integer(1).decimal(2.0).timestamp(0)
        .integer(7).end();
    w.header(0).integer(1).timestamp(2012, 2, 14, 10, 21, 0).end();
    const std::string later = w.text();
    write("fuzz_portfolio_parser", "book", control(0, 3) + first + later);
    // The behaviour byte is 3: its low bit asks for the channel to be ended, and the rest gives
    // call 1 + 1 = 2. In the next seed the byte is 19, which means call 1 + 9 = 10.
    write("fuzz_portfolio_parser", "end-in-fold", control(1 | (1 << 1), 9) + first + later);
    write("fuzz_portfolio_parser", "end-later", control(1 | (9 << 1), 5) + first + later);
}

// Returns 2 on wrong usage, while a failed write exits with 1 from inside the helpers, so 0 means
// that every seed was written.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    make_dir(g_root);
    decoder_seeds();
    reader_seeds();
    parser_seeds("fuzz_parse_trades", samples::trades);
    parser_seeds("fuzz_parse_book", samples::books);
    parser_seeds("fuzz_parse_quotes", samples::quotes);
    parser_seeds("fuzz_parse_messages", samples::messages);
    login_seeds();
    query_seeds();
    portfolio_seeds();
    bar_seeds();
    return 0;
}
