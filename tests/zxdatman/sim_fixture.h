// Fixture for data manager tests against the simulated trading server: the
// library initialised, a zxsim::Server on an ephemeral port of 127.0.0.1,
// and a connection whose status reports are recorded.
#ifndef ZX_TEST_SIM_FIXTURE_H
#define ZX_TEST_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// zxsim.h brings winsock2.h, which must come before windows.h.
#include "zxsim.h"
#include "zxsim_login.h"
#include "dm_internal.h"
#include "pump.h"

static const char kTestAgent[] = "zxtest/1.0";

// Status reports of one connection, with an optional hook run inside the
// status callback.
struct StatusLog {
    std::vector<std::pair<int, int>> reports;  // (state, code)
    std::function<void(zx_dm_connection *, int, int)> hook;
    bool in_connect = false;
    bool reported_in_connect = false;

    static void callback(void *user, zx_dm_connection *dm, int state, int code)
    {
        StatusLog *log = (StatusLog *)user;
        if (log->in_connect)
            log->reported_in_connect = true;
        log->reports.emplace_back(state, code);
        if (log->hook)
            log->hook(dm, state, code);
    }
    std::vector<int> states() const
    {
        std::vector<int> out;
        for (auto &r : reports)
            out.push_back(r.first);
        return out;
    }
    bool has(int state) const
    {
        for (auto &r : reports)
            if (r.first == state)
                return true;
        return false;
    }
    int code_of(int state) const
    {
        for (auto &r : reports)
            if (r.first == state)
                return r.second;
        return 0;
    }
};

// A stream channel that says "200 OK" and then only reads the client's
// command lines (logged by the server) until the client closes.
inline void serve_silent_stream(zxsim::Connection &c, const zxsim::Request &)
{
    c.write("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n");
    std::string line;
    while (!c.server().stopping() && !c.peer_closed())
        c.read_line(line, 200);
}

class SimTest : public ::testing::Test {
protected:
    zxsim::Server sim;
    zx_dm_connection *dm = nullptr;
    StatusLog status;

    void SetUp() override
    {
        ASSERT_EQ(zx_dm_init(kTestAgent), 0);
        ASSERT_GT(sim.start(0), 0);
    }
    void TearDown() override
    {
        if (dm)
            zx_dm_close(dm);
        dm = nullptr;
        pump_for(10);
        sim.stop();
        zx_dm_fini();
    }
    // zx_dm_connect to the simulator; the result of the call.
    int connect(const char *host = "127.0.0.1", const char *login = "demo",
                const char *password = "demo")
    {
        status.in_connect = true;
        int r = zx_dm_connect(host, sim.port(), login, password, NULL, &dm, StatusLog::callback,
                              &status);
        status.in_connect = false;
        return r;
    }
    bool wait_state(int state, int timeout_ms = 3000)
    {
        return pump_until([&] { return status.has(state); }, timeout_ms);
    }
    uint64_t bytes_rcvd()
    {
        zx_dm_info info;
        zx_dm_get_info(dm, &info);
        return info.bytes_rcvd;
    }
};

#endif
