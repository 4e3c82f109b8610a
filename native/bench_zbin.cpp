// Benchmark of the zbin body encoding's receiving side.
//
// decode/<codec>/<data>: MB/s of decoded output for
//   zbin   the product's decoder, taking its output as the transport does;
//   zlib   zlib's inflate on the same decoded bytes compressed by zlib;
//   libdeflate  libdeflate's whole-buffer decompressor on the same zlib data
//          (the fastest DEFLATE decoder; it needs the output size known);
//   memcpy a plain copy of the same size, the physical bound;
// on trades and quotes streams (records encoded with matches, as the server
// sends them) and on random bytes (which leave nothing to match).
// parse/<channel>: records per second through a stream parser, offered
// decoded bytes the way the transport offers them.
// bars/...: bar aggregation and live trade folding (bench_bars.cpp).
//
// After the runs a table puts the three codecs side by side.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_bars.h"
#include "dm_stream.h"
#include "sample_streams.h"
#include "zbin.h"
#include "zbin_compressor.h"

namespace {

const size_t kDataSize = 1 << 20;

// One decoded stream and its two compressed forms. Benchmarks keep pointers to these sets, so they
// must not move once registered.
struct DataSet {
    std::string name;
    std::string decoded;
    std::vector<uint8_t> zbin;
    std::vector<uint8_t> zlib;
};

// Ends the process at once, for failures after which a measured rate would mean nothing.
void die(const char *what)
{
    std::fprintf(stderr, "bench: %s\n", what);
    std::exit(1);
}

// Decodes all of input with the product's decoder, handing out the decoded
// bytes after every call; out (when not NULL) gets a copy for checking.
size_t zbin_decode_all(zbin_decoder *d, const std::vector<uint8_t> &input, std::string *out)
{
    // Restarting the same decoder lets the callers allocate it once, outside their timed loops.
    zbin_decoder_init(d);
    const char *p = (const char *)input.data();
    int left = (int)input.size();
    size_t total = 0;
    while (left > 0) {
        // The decoder may take less than it was offered, so the loop advances by n and offers the
        // rest again after its output has been drained.
        int n = zbin_decode(d, p, left);
        p += n;
        left -= n;
        int available = zbin_available(d);
        // The copy has to come before zbin_consume gives the bytes back. Timed runs pass nullptr
        // here and so do not pay for it.
        if (out)
            out->append(zbin_data(d), (size_t)available);
        total += (size_t)available;
        zbin_consume(d, NULL, available);
        // Taking no input is fine while there was output to drain. With neither, the next turn
        // would be the same and the loop would never end.
        if (n == 0 && available == 0)
            die("zbin decoder stalled");
    }
    return total;
}

// Inflates all of input through a 64 KB output buffer.
size_t zlib_inflate_all(z_stream *z, const std::vector<uint8_t> &input, std::string *out)
{
    static unsigned char chunk[65536];
    // Resets the stream but keeps its allocated state, so it must have been through inflateInit
    // already, and no allocation is timed.
    if (inflateReset(z) != Z_OK)
        die("inflateReset");
    // The cast is needed because next_in is not a pointer to const by default; inflate only reads
    // through it.
    z->next_in = (Bytef *)input.data();
    z->avail_in = (uInt)input.size();
    size_t total = 0;
    int r;
    do {
        z->next_out = chunk;
        z->avail_out = sizeof chunk;
        r = inflate(z, Z_NO_FLUSH);
        // Input that ends early gives Z_BUF_ERROR once inflate can make no progress, so truncated
        // data stops here instead of looping.
        if (r != Z_OK && r != Z_STREAM_END)
            die("inflate");
        // What was produced is the part of the chunk no longer free. A 1 MB set takes at least 16
        // rounds of 65536 bytes, since the chunk is reused each time.
        size_t n = sizeof chunk - z->avail_out;
        if (out)
            out->append((const char *)chunk, n);
        total += n;
    } while (r != Z_STREAM_END);
    return total;
}

// Decompresses all of input into out (sized to the decoded bytes) at once.
size_t libdeflate_all(libdeflate_decompressor *d, const std::vector<uint8_t> &input,
                      std::vector<char> *out)
{
    // Because n is passed, output shorter than the buffer counts as success, and the caller must
    // compare n with the size it expects.
    size_t n = 0;
    if (libdeflate_zlib_decompress(d, input.data(), input.size(), out->data(), out->size(), &n) !=
        LIBDEFLATE_SUCCESS)
        die("libdeflate_zlib_decompress");
    return n;
}

// Builds the three sets from fixed seeds, so separate runs measure the same data, and checks each
// codec's output before any of them is timed.
std::vector<DataSet> make_data_sets()
{
    std::vector<DataSet> sets(3);
    sets[0].name = "trades";
    sets[0].decoded = samples::trades(21, kDataSize);
    sets[1].name = "quotes";
    sets[1].decoded = samples::quotes(22, kDataSize);
    sets[2].name = "random";
    std::mt19937 rng(23);
    sets[2].decoded.resize(kDataSize);
    for (char &c : sets[2].decoded)
        c = (char)(rng() & 0xFF);

    // One zbin decoder and one inflate stream serve all the sets, because the decode helpers reset
    // them at the start of each call.
    std::unique_ptr<zbin_decoder> d(new zbin_decoder);
    z_stream z = {};
    if (inflateInit(&z) != Z_OK)
        die("inflateInit");
    for (DataSet &s : sets) {
        zbin::EncodeOptions options;
        options.end_marker = true;
        s.zbin = zbin::encode(s.decoded, options);
        // compressBound gives the worst case; compress2 then replaces size with the real length.
        // The second resize must follow, or the trailing unused bytes would count as input and
        // spoil the ratio.
        uLongf size = compressBound((uLong)s.decoded.size());
        s.zlib.resize(size);
        if (compress2(s.zlib.data(), &size, (const Bytef *)s.decoded.data(),
                      (uLong)s.decoded.size(), Z_DEFAULT_COMPRESSION) != Z_OK)
            die("compress2");
        s.zlib.resize(size);
        // Every codec must give back exactly the decoded bytes.
        std::string check;
        zbin_decode_all(d.get(), s.zbin, &check);
        if (check != s.decoded)
            die("zbin decoder output differs from the encoded data");
        // The helpers append to check, so the zbin output has to go before zlib's is compared.
        check.clear();
        zlib_inflate_all(&z, s.zlib, &check);
        if (check != s.decoded)
            die("zlib output differs");
        libdeflate_decompressor *ld = libdeflate_alloc_decompressor();
        std::vector<char> all(s.decoded.size());
        // The order matters: the decompressor is tested before its use, and the bytes are compared
        // only when the full length came out.
        if (!ld || libdeflate_all(ld, s.zlib, &all) != all.size() ||
            std::memcmp(all.data(), s.decoded.data(), all.size()) != 0)
            die("libdeflate output differs");
        libdeflate_free_decompressor(ld);
    }
    inflateEnd(&z);
    return sets;
}

// Built on the first call and kept until the process exits, so the set pointers given to the
// benchmarks stay valid and the closing table walks the same sets.
const std::vector<DataSet> &data_sets()
{
    static const std::vector<DataSet> sets = make_data_sets();
    return sets;
}

void decode_zbin(benchmark::State &state, const DataSet *s)
{
    std::unique_ptr<zbin_decoder> d(new zbin_decoder);
    size_t total = 0;
    for (auto _ : state)
        total += zbin_decode_all(d.get(), s->zbin, nullptr);
    // The rate is in decoded bytes, which makes codecs with different compressed sizes comparable.
    // The ratio is compressed to decoded size, so 0.25 means a quarter of the original.
    state.SetBytesProcessed((int64_t)total);
    state.counters["ratio"] = (double)s->zbin.size() / (double)s->decoded.size();
}

void decode_zlib(benchmark::State &state, const DataSet *s)
{
    // Set up once before the loop; zlib_inflate_all only resets it, so the figure leaves out
    // zlib's allocations.
    z_stream z = {};
    inflateInit(&z);
    size_t total = 0;
    for (auto _ : state)
        total += zlib_inflate_all(&z, s->zlib, nullptr);
    inflateEnd(&z);
    state.SetBytesProcessed((int64_t)total);
    state.counters["ratio"] = (double)s->zlib.size() / (double)s->decoded.size();
}

void decode_libdeflate(benchmark::State &state, const DataSet *s)
{
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    // Sized before timing starts, because the whole-buffer call cannot grow its output.
    std::vector<char> out(s->decoded.size());
    size_t total = 0;
    for (auto _ : state) {
        total += libdeflate_all(d, s->zlib, &out);
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(d);
    state.SetBytesProcessed((int64_t)total);
    state.counters["ratio"] = (double)s->zlib.size() / (double)s->decoded.size();
}

void decode_memcpy(benchmark::State &state, const DataSet *s)
{
    std::vector<char> to(s->decoded.size());
    for (auto _ : state) {
        std::memcpy(to.data(), s->decoded.data(), to.size());
        benchmark::DoNotOptimize(to.data());
        // Makes the compiler treat the copied bytes as read, so it cannot drop a memcpy whose
        // result nothing uses.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)to.size());
}

// Parsers: subscriptions 0 to 7 with one listener each.
int64_t g_sink;

// The listeners add something from what they receive to g_sink, so that the delivery cannot be
// optimized away.
void on_trades(void *, zx_dm_connection *, int, const char *, const char *,
               const zx_dm_trade *trades, int count)
{
    for (int i = 0; i < count; i++)
        g_sink += trades[i].tradeno;
}
void on_book(void *, zx_dm_connection *, int, const char *, const char *,
             const zx_dm_book_row *rows, int count)
{
    g_sink += count;
}
void on_quote(void *, zx_dm_connection *, int, const char *, const char *, const zx_dm_quote *q)
{
    g_sink += (int64_t)q->last;
}
void on_message(void *, zx_dm_connection *, int, const char *, const char *,
                const zx_dm_message_notice *notice)
{
    g_sink += notice->msgno;
}

// Ties a parser to the listener it calls and the generator of its sample stream, which takes a
// seed and a size.
struct Channel {
    const char *name;
    dm_stream_parser parser;
    void *listener;
    std::string (*stream)(uint32_t, size_t);
};

void parse(benchmark::State &state, const Channel *channel)
{
    // The stream is generated and the subscriptions are made before the loop, so only parsing and
    // delivery are timed.
    const std::string data = channel->stream(31, kDataSize);
    dm_stream stream;
    dm_stream_init(&stream, channel->parser);
    for (int i = 0; i < 8; i++) {
        dm_subscription *sub = dm_subscription_create("EX", "SEC", i);
        dm_subscription_add_listener(sub, channel->listener, nullptr);
        // The stream's list now holds the subscription, and dm_stream_drop_subscriptions below
        // disposes of it through that list.
        list_add_tail(&sub->link, &stream.subscriptions);
    }
    int64_t records = 0;
    for (auto _ : state) {
        const char *p = data.data();
        int left = (int)data.size();
        while (left > 0) {
            // The connection is only a non-null placeholder: the address of g_sink is no real
            // connection, and the listeners and dm_ping_answer here ignore it. A new listener must
            // not read through it.
            int taken = channel->parser((zx_dm_connection *)&g_sink, &stream, p, left);
            // The parser is offered the whole rest of the stream, so 0, which elsewhere asks for
            // more bytes, is as much a failure here as an error code.
            if (taken <= 0) {
                state.SkipWithError("the parser did not take the sample stream");
                break;
            }
            p += taken;
            left -= taken;
            // Every call that takes bytes counts as one record, whatever its length.
            records++;
        }
    }
    dm_stream_reset_group(&stream);
    dm_stream_drop_subscriptions(&stream);
    state.SetItemsProcessed(records);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}

// The listener travels as void*, so the compiler cannot check it against the parser. Each row must
// pair a parser with the callback type it calls.
const Channel kChannels[] = {
    {"trades", dm_parse_trades, (void *)on_trades, samples::trades},
    {"quotes", dm_parse_quotes, (void *)on_quote, samples::quotes},
    {"book", dm_parse_book, (void *)on_book, samples::books},
    {"messages", dm_parse_messages, (void *)on_message, samples::messages},
};

// Collects decode rates for the closing table while printing as usual.
class TableReporter : public benchmark::ConsoleReporter {
public:
    TableReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // Failed runs carry no usable rate, and with repetitions the library also reports
            // means and medians, which would otherwise enter the table as extra runs.
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            auto it = run.counters.find("bytes_per_second");
            // Stored in units of 10^6 bytes, as the table's heading says. A repeated benchmark has
            // the same name each time, so its last repetition stays.
            if (it != run.counters.end())
                rates[run.benchmark_name()] = it->second.value / 1e6;
            auto items = run.counters.find("items_per_second");
            if (items != run.counters.end())
                records[run.benchmark_name()] = items->second.value;
        }
    }
    std::map<std::string, double> rates, records;
};

// Matches by prefix, because the library may append run options to a name. Returns 0 when nothing
// matches, which the tables take as not run.
double find(const std::map<std::string, double> &m, const std::string &prefix)
{
    for (const auto &e : m)
        if (e.first.compare(0, prefix.size(), prefix) == 0)
            return e.second;
    return 0;
}

} // namespace

// The trades parser reports ping answers here.
extern "C" void dm_ping_answer(zx_dm_connection *, zx_dm_time server_time)
{
    g_sink += (int64_t)server_time;
}

int main(int argc, char **argv)
{
    // Initialize removes the options it knows from argv, so whatever is left is a mistake and ends
    // the program before the data sets are built.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Iterates by reference, since the address of each set is registered; a copy would leave the
    // benchmarks with a dangling pointer.
    for (const DataSet &s : data_sets()) {
        benchmark::RegisterBenchmark(("decode/zbin/" + s.name).c_str(), decode_zbin, &s);
        benchmark::RegisterBenchmark(("decode/zlib/" + s.name).c_str(), decode_zlib, &s);
        benchmark::RegisterBenchmark(("decode/libdeflate/" + s.name).c_str(), decode_libdeflate,
                                     &s);
        benchmark::RegisterBenchmark(("decode/memcpy/" + s.name).c_str(), decode_memcpy, &s);
    }
    for (const Channel &c : kChannels)
        benchmark::RegisterBenchmark((std::string("parse/") + c.name).c_str(), parse, &c);
    register_bar_benchmarks();

    // Holds the collected rates, so it has to live on past the runs until the tables are printed.
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nDecoded output, MB/s (1 MB = 10^6 bytes)\n");
    std::printf("%-8s %10s %10s %10s %10s %10s %10s\n", "data", "zbin", "zlib", "libdeflate",
                "memcpy", "zbin/zlib", "zbin/ldefl");
    bool slower = false;
    for (const DataSet &s : data_sets()) {
        double zbin = find(reporter.rates, "decode/zbin/" + s.name);
        double zlib = find(reporter.rates, "decode/zlib/" + s.name);
        double ldefl = find(reporter.rates, "decode/libdeflate/" + s.name);
        double copy = find(reporter.rates, "decode/memcpy/" + s.name);
        // A filter may have left out some codecs. Skipping the row also keeps the ratios from
        // dividing by zero; a missing memcpy rate just prints as 0.
        if (zbin == 0 || zlib == 0 || ldefl == 0)
            continue;
        // The ratios divide zbin's speed by the other codec's, so 800 against 400 MB/s prints 2.00
        // and anything below 1 means zbin is slower.
        std::printf("%-8s %10.0f %10.0f %10.0f %10.0f %10.2f %10.2f\n", s.name.c_str(), zbin, zlib,
                    ldefl, copy, zbin / zlib, zbin / ldefl);
        // Stays true once any set is slower, so the closing note is printed once, after all the
        // tables.
        slower = slower || zbin < zlib;
    }
    std::printf("\nParsers, records/s\n");
    for (const Channel &c : kChannels) {
        double r = find(reporter.records, std::string("parse/") + c.name);
        if (r > 0)
            std::printf("%-8s %12.0f\n", c.name, r);
    }
    print_bar_table(reporter.records);
    if (slower)
        std::printf("\nzbin below zlib: zlib keeps data it cannot compress as stored blocks,\n"
                    "which inflate copies; zbin has no stored form, so such data still costs a\n"
                    "10-bit literal token (or a short match) per byte.\n");
    return 0;
}
