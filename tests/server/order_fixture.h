// The in-process order and portfolio tests of the data source: a data
// manager logged in at the simulator, whose order book keeps DEMO01 (MICEX)
// and DEMO03 (RTS_FUT, the one exchange that moves orders), a securities
// cache that knows both and a data source object told of the session.
#ifndef ZX_TESTS_ORDER_FIXTURE_H
#define ZX_TESTS_ORDER_FIXTURE_H

#include "sim_fixture.h"
#include "data_source_session.h"

#include <string>
#include <vector>

#include "bstr.h"
#include "com_ptr.h"
#include "data_source.h"
#include "object.h"
#include "securities_cache.h"
#include "zxsim_portfolio.h"

using Lines = std::vector<std::string>;

// DEMO01 trades on MICEX, DEMO03 on RTS_FUT (the one exchange that moves
// orders); the cache knows both and a future of RTS_FUT.
inline void InstallSecurities()
{
    if (theSecuritiesCache)
        return;
    auto* cache = new SecuritiesCache;
    const char* const entries[][2] = {{"SBER", "MICEX"}, {"RIH2", "RTS_FUT"}};
    for (const auto& entry : entries) {
        zx_dm_security security = {};
        char empty[] = "";
        security.exchange = const_cast<char*>(entry[1]);
        security.code2 = security.sectype = security.long_name = security.extra_text = empty;
        security.symbol = security.short_name = const_cast<char*>(entry[0]);
        cache->AddSecurity(security);
    }
    const char* const accounts[][2] = {{"DEMO01", "MICEX"}, {"DEMO03", "RTS_FUT"}};
    for (const auto& entry : accounts) {
        char* portfolio = const_cast<char*>(entry[0]);
        cache->AddAccount({portfolio, portfolio, portfolio, const_cast<char*>(entry[1]), 0});
    }
    theSecuritiesCache = cache;
}

inline zxsim::LoginConfig OrderLogin()
{
    zxsim::LoginConfig login;
    login.portfolios = {"MICEX\tDEMO01\t2", "RTS_FUT\tDEMO03\t1"};
    return login;
}

class OrderTest : public DataSourceSession {
protected:
    zxsim::Portfolios book{sim};
    comkit::Bstr demo01{L"DEMO01"}, demo03{L"DEMO03"}, sber{L"SBER"}, rih2{L"RIH2"};

    void SetUp() override
    {
        SimTest::SetUp();
        InstallSecurities();
        // The data manager opens the trades channel at login.
        sim.route("GET", "/zx2/trades-zbin", serve_silent_stream);
        book.add("DEMO01", 1e6);
        book.add("DEMO03", 1e6);
        ASSERT_NO_FATAL_FAILURE(StartSession(OrderLogin()));
    }

    // The request lines of the order commands the simulator received.
    Lines OrderLines()
    {
        Lines lines;
        for (const zxsim::Request& request : sim.requests())
            if (request.path.find("order") != std::string::npos && request.path.find(".php") != std::string::npos)
                lines.push_back(request.method + " " + request.target + " " + request.version);
        return lines;
    }
    static std::string Line(const std::string& target) { return "GET " + target + "&SID=sim0001 HTTP/1.0"; }
    template <class SinkPointer>
    bool WaitCalls(const SinkPointer& sink, size_t count)
    {
        return pump_until([&] { return sink->calls.size() >= count; });
    }
};

#endif
