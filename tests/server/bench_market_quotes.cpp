// Quotes along the quote road, timed (a tool, not a test; scripts/bench-quotes
// runs it):
//   1. fan-out: the data source's quote callback converting one data-manager
//      quote and calling K sinks of this process, without and with the INFO
//      log the server program writes per quote;
//   2. in process: the simulated trading server's socket, the data manager's
//      parser and the data source with K sinks, all in this process;
//   3. across processes: the simulator in this process, the test local server
//      (the real data source over the real data manager) and K client
//      processes, each with one IZxQuotes2 sink; quotes per second until
//      every client has every quote, and the server process's CPU time per
//      quote.
//
//   bench_market_quotes.exe [fan-out calls] [in-process quotes] [cross-process quotes]
#include "zxsim.h"  // winsock2.h before windows.h

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "bstr.h"
#include "com_ptr.h"
#include "data_source.h"
#include "data_source_market.h"
#include "market_records.h"
#include "pump.h"
#include "remote_support.h"
#include "securities_cache.h"
#include "zxsim_login.h"
#include "zxsim_streams.h"
#include "zxtestserver.h"

namespace {

// Parts 2 and 3 use a new security per entry, B1 to B3 and C1 to C3. The loops that register those
// names run to 3, so a longer list here needs them extended too.
const int kClientCounts[] = {1, 4, 10};

using bench::Now;

// Counts and does nothing else, so the measured time belongs to the road that leads to the sink.
// Part 2 also reads the count to see when all quotes have arrived.
class CountingSink : public comkit::implements<CountingSink, IZxQuotes2> {
public:
    STDMETHODIMP SetQuote2(BSTR, ZxQuote2*) override
    {
        ++count;
        return S_OK;
    }
    long count = 0;
};
using CountingSinkPtr = comkit::ComPtr<comkit::NoLockObject<CountingSink>>;

zx_dm_quote SampleQuote()
{
    zx_dm_quote quote;
    memset(&quote, 0, sizeof quote);
    // Fills seven doubles in a row starting at open, from 100.25 up to 106.25, so it depends on
    // the order of the structure's fields. The named fields are set after it and have the last
    // word.
    double* values = &quote.open;
    for (int i = 0; i < 7; ++i)
        values[i] = 100.25 + i;
    quote.time = market::PackedAt(1);
    quote.bid = 101.25;
    quote.ask = 101.5;
    quote.trading_status = 17;
    return quote;
}

// 1. The callback and fan-out alone.
void BenchFanOut(long calls)
{
    std::printf("1. fan-out in process: set_quote2 converting one quote and calling K sinks of this process\n");
    char folder[MAX_PATH];
    // The path ends in a backslash, so the log's name can be appended to it directly.
    GetTempPathA(MAX_PATH, folder);
    // The pass without the log has to come first, because the logger is started at the top of the
    // second one.
    for (int withLog = 0; withLog < 2; ++withLog) {
        if (withLog)
            Utils::InitLogger(Utils::LOG_INFO + 1, folder, "bench_market_quotes.log");
        for (int clients : kClientCounts) {
            CZxDataSource::QuoteSymbol record(CZxDataSource::kQuote2Symbol);
            record.symbol = SysAllocString(L"SBER");
            std::vector<CountingSinkPtr> sinks(clients);
            for (CountingSinkPtr& sink : sinks) {
                comkit::MakeObject(sink);
                ListenerListAppend(&record.listeners, sink.get());
            }
            // Made once, outside the timed loop, so that building the quote is not counted.
            const zx_dm_quote quote = SampleQuote();
            const double start = Now();
            // The callback is called directly, with the record as its context, so neither a socket
            // nor the parser has a part in the time.
            for (long i = 0; i < calls; ++i)
                set_quote2(&record, nullptr, 0, "MICEX", "SBER", &quote);
            const double seconds = Now() - start;
            // For example, 200000 calls in 0.5 s print as 2.5 us per quote and 400000 quotes/s.
            std::printf("   %-14s K=%2d: %8.3f us per quote, %10.0f quotes/s\n", withLog ? "INFO log on," : "no log,",
                        clients, seconds * 1e6 / calls, calls / seconds);
            // The list is emptied while the sinks are still alive, then the symbol is freed and
            // set to null so that the record does not end with a dangling pointer.
            ListenerListClear(&record.listeners);
            SysFreeString(record.symbol);
            record.symbol = nullptr;
        }
        // Closed before the file is deleted below, since Windows does not normally delete a file
        // that is still open for writing.
        if (withLog)
            Utils::CloseLogger();
    }
    DeleteFileA((std::string(folder) + "bench_market_quotes.log").c_str());
}

// All records become one string before the clock starts. The prices repeat after 30 quotes, so
// quotes that follow each other are not all made from the same number.
std::string QuoteRecords(int id, long quotes)
{
    std::string records;
    for (long i = 0; i < quotes; ++i)
        records += zxsim::quote_long(id, market::SimQuoteNo(static_cast<int>(i % 30)));
    return records;
}

// The id of the newest "ADD <id> MICEX <security>" line, or -1.
int AddedId(zxsim::Streams& streams, const std::string& security)
{
    // The whole list is read and later matches replace earlier ones, which yields the newest id. A
    // line for another exchange stops sscanf after the id, so it returns 1 and is passed over. The
    // width 63 leaves room for the terminator.
    int id = -1;
    for (const std::string& line : streams.commands(zxsim::Stream::Quotes)) {
        int found;
        char name[64];
        if (sscanf(line.c_str(), "ADD %d MICEX %63s", &found, name) == 2 && security == name)
            id = found;
    }
    return id;
}

// 2. The simulator's socket, the data manager and the data source in one
// process.
void BenchInProcess(long quotes)
{
    std::printf("2. in process: simulator socket -> data manager -> data source -> K sinks of this process\n");
    zxsim::Server sim;
    zxsim::Streams streams(sim);
    sim.start(0);
    zxsim::add_login(sim, zxsim::LoginConfig());
    zx_dm_init("zxbench/1.0");
    zx_dm_connection* dm = nullptr;
    // The callback has nothing to do: the login is seen from the simulator's side, when the trades
    // stream opens.
    zx_dm_connect("127.0.0.1", sim.port(), "demo", "demo", nullptr, &dm, [](void*, zx_dm_connection*, int, int) {},
                  nullptr);
    if (!pump_until([&] { return streams.is_open(zxsim::Stream::Trades); }, 5000)) {
        std::printf("   no login\n");
        return;
    }
    // The data source is told of the connection before the first listener is added, so that the
    // listeners find one to subscribe through.
    CZxDataSource::PropagateConnectionEvent(dm, nullptr);
    comkit::ComPtr<comkit::NoLockObject<CZxDataSource>> source;
    comkit::MakeObject(source);
    int round = 0;
    for (int clients : kClientCounts) {
        // A symbol of its own per round brings a new ADD line, and AddedId cannot pick up the id
        // of an earlier round.
        const std::string symbol = "B" + std::to_string(++round);
        comkit::Bstr name(Utils::ToWide(symbol).c_str());
        std::vector<CountingSinkPtr> sinks(clients);
        for (CountingSinkPtr& sink : sinks) {
            comkit::MakeObject(sink);
            source->AddQuoteListener(static_cast<IZxQuotes2*>(sink.get()), name.get());
        }
        int id = -1;
        // The records must carry the id under which the data manager subscribed, so nothing can be
        // built until its ADD line has arrived.
        pump_until([&] { return (id = AddedId(streams, symbol)) >= 0; }, 5000);
        const std::string records = QuoteRecords(id, quotes);
        const double start = Now();
        streams.push(zxsim::Stream::Quotes, records);
        // The wait ends when the sink added last has every quote, or after 60 s. After a timeout
        // the figures still divide by the number asked for, which is why the line is marked
        // incomplete.
        const bool all = pump_until([&] { return sinks.back()->count >= quotes; }, 60000);
        const double seconds = Now() - start;
        std::printf("   K=%2d: %ld quotes in %7.1f ms: %9.0f quotes/s, %7.2f us per quote%s\n", clients, quotes,
                    seconds * 1e3, quotes / seconds, seconds * 1e6 / quotes, all ? "" : " (incomplete)");
        for (CountingSinkPtr& sink : sinks)
            source->RemoveQuoteListener(static_cast<IZxQuotes2*>(sink.get()), name.get());
    }
    // The data source lets go of the connection before it is closed. The simulator stops after
    // that, so the close still has a server to talk to.
    CZxDataSource::PropagateConnectionEvent(nullptr, nullptr);
    source.Reset();
    zx_dm_close(dm);
    pump_for(20);
    sim.stop();
    zx_dm_fini();
}

// 3. Across processes.
void BenchAcrossProcesses(long quotes)
{
    std::printf("3. across processes: simulator socket -> test local server -> K client processes (IZxQuotes2)\n");
    // Each step runs if the one before it succeeded, so a single check below reports the first
    // failure.
    HRESULT hr = remote::RegisterTestServer(ZX_MAIN_PROXY_DLL, IID_IZxQuotes2);
    comkit::ComPtr<IZxDataSource> source;
    comkit::ComPtr<IZxTestServer> control;
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(CLSID_ZxDataSource, nullptr, CLSCTX_LOCAL_SERVER, IID_IZxDataSource, source.put_void());
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(CLSID_ZxTestServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IZxTestServer,
                              control.put_void());
    if (FAILED(hr)) {
        std::printf("   test server not reached: 0x%08lx\n", static_cast<unsigned long>(hr));
        return;
    }
    LONG pid = 0;
    control->GetProcessId(&pid);
    // Opened while the server is known to run, with the rights to wait for its end and to stop it.
    // It can be null, so the end of the function tests it.
    HANDLE server = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));

    zxsim::Server sim;
    zxsim::Streams streams(sim);
    sim.start(0);
    zxsim::add_login(sim, zxsim::LoginConfig());
    // The server is another process with its own securities, so the names that main adds to this
    // process's cache do not reach it.
    for (int round = 1; round <= 3; ++round) {
        comkit::Bstr name((L"C" + std::to_wstring(round)).c_str()), exchange(L"MICEX");
        control->AddSecurity(name.get(), exchange.get());
    }
    comkit::Bstr host(L"127.0.0.1"), login(L"demo"), password(L"demo");
    control->ConnectSimulator(host.get(), sim.port(), login.get(), password.get());
    pump_until([&] { return streams.is_open(zxsim::Stream::Trades); }, 5000);
    pump_for(200);  // the session is announced right after the login

    int round = 0;
    for (int clients : kClientCounts) {
        const std::wstring symbol = L"C" + std::to_wstring(++round);
        std::vector<HANDLE> processes, done;
        for (int c = 0; c < clients; ++c) {
            // This process's id, the symbol and the client's number keep event names apart between
            // runs, rounds and clients: process 4242, round 2, first client gives
            // ZxBenchReady-4242-C2-0.
            const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" + symbol + L"-" + std::to_wstring(c);
            const std::wstring readyName = L"ZxBenchReady-" + tag, doneName = L"ZxBenchDone-" + tag;
            // Both events exist before the client starts, so it can find them by name. They are
            // manual-reset: a signal stays set until this process gets round to waiting for it.
            HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
            done.push_back(CreateEventW(nullptr, TRUE, FALSE, doneName.c_str()));
            std::wstring line = L"\"" + remote::BesideThisExe(L"zx_market_client_helper.exe") + L"\" " + readyName +
                                L" " + doneName + L" " + symbol + L" 2 - " + std::to_wstring(quotes);
            STARTUPINFOW startup = {sizeof startup};
            PROCESS_INFORMATION process;
            // CreateProcessW may write to its command line, so it gets the string's own buffer and
            // not a constant. The thread handle is not needed; the process handle is kept to end
            // the client later.
            if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
                CloseHandle(process.hThread);
                processes.push_back(process.hProcess);
                // The wait has to pump messages, since this thread is an apartment and also hosts
                // the simulator.
                remote::WaitPumping(ready, 10000);
            }
            CloseHandle(ready);
        }
        int id = -1;
        const std::string narrow = Utils::ToNarrow(symbol);
        pump_until([&] { return (id = AddedId(streams, narrow)) >= 0; }, 5000);
        const std::string records = QuoteRecords(id, quotes);
        LONGLONG cpuBefore = 0, cpuAfter = 0;
        // Read right before the clock starts and again right after it stops, so that starting the
        // clients is not charged to the quotes.
        control->GetCpuTime(&cpuBefore);
        const double start = Now();
        streams.push(zxsim::Stream::Quotes, records);
        bool all = done.size() == static_cast<size_t>(clients);
        // The wait stands to the left of the && so that each event is waited for even after one
        // has timed out.
        for (HANDLE event : done)
            all = remote::WaitPumping(event, 120000) && all;
        const double seconds = Now() - start;
        control->GetCpuTime(&cpuAfter);
        // The counter is taken in units of 100 ns, ten to a microsecond. A difference of 250000 is
        // 25000 us: over 2000 quotes that is 12.5 us per quote, and with ten clients 1.25 us per
        // sink call.
        const double cpuMicroseconds = (cpuAfter - cpuBefore) / 10.0;
        std::printf("   K=%2d: %ld quotes in %7.1f ms: %8.0f quotes/s (%8.0f sink calls/s); server CPU %7.2f us per "
                    "quote, %6.2f us per sink call%s\n",
                    clients, quotes, seconds * 1e3, quotes / seconds, quotes * clients / seconds,
                    cpuMicroseconds / quotes, cpuMicroseconds / (static_cast<double>(quotes) * clients),
                    all ? "" : " (incomplete)");
        // The figures are already printed, so the clients are simply ended. Waiting for each one
        // keeps it from running on into the next round.
        for (HANDLE process : processes) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 5000);
            CloseHandle(process);
        }
        for (HANDLE event : done)
            CloseHandle(event);
        // The dead clients are dropped at the next quote of their symbol;
        // each round has a symbol of its own.
    }
    // Both references are dropped and the server is told to quit, then it gets 5 s to end by
    // itself before it is terminated. The simulator stops last, so the server does not lose its
    // connection while closing down.
    source.Reset();
    control->Quit();
    control.Reset();
    if (server) {
        if (!remote::WaitPumping(server, 5000))
            TerminateProcess(server, 1);
        CloseHandle(server);
    }
    sim.stop();
}

}  // namespace

// Each part is run if its count is above 0, so an argument of 0 leaves it out. Text that is not a
// number has the same effect, because atol then gives 0.
int main(int argc, char** argv)
{
    const long fanOutCalls = argc > 1 ? atol(argv[1]) : 200000;
    const long inProcessQuotes = argc > 2 ? atol(argv[2]) : 20000;
    const long crossQuotes = argc > 3 ? atol(argv[3]) : 2000;
    // COM has to be ready on this thread before the parts create objects or reach the test server.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Part 2 runs the data source in this process, which looks for its securities here: B1 to B3,
    // one for each round.
    if (!theSecuritiesCache) {
        theSecuritiesCache = new SecuritiesCache;
        for (int round = 1; round <= 3; ++round) {
            std::string symbol = "B" + std::to_string(round), exchange = "MICEX", empty;
            zx_dm_security security = {};
            // The structure takes pointers into the local strings, which live until the end of
            // this pass and so outlast the call. Unused texts point at an empty string, not at
            // null.
            security.exchange = &exchange[0];
            security.symbol = &symbol[0];
            security.code2 = security.sectype = security.short_name = security.long_name = security.extra_text =
                &empty[0];
            theSecuritiesCache->AddSecurity(security);
        }
    }
    if (fanOutCalls > 0)
        BenchFanOut(fanOutCalls);
    if (inProcessQuotes > 0)
        BenchInProcess(inProcessQuotes);
    if (crossQuotes > 0)
        BenchAcrossProcesses(crossQuotes);
    CoUninitialize();
    return 0;
}
