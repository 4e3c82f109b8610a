// A data source object with a session of its own: a data manager logged in
// at the simulator and the object told of the session; the session and the
// object end at tear-down. Tests derive their fixtures from it.
#ifndef ZX_TESTS_DATA_SOURCE_SESSION_H
#define ZX_TESTS_DATA_SOURCE_SESSION_H

#include "sim_fixture.h"

#include "com_ptr.h"
#include "data_source.h"
#include "object.h"

using SourcePtr = comkit::ComPtr<comkit::NoLockObject<CZxDataSource>>;

class DataSourceSession : public SimTest {
protected:
    SourcePtr source;

    // Logs in with `login`, after whatever the fixture has set up at the
    // simulator, and publishes the session to a new data source object.
    // Call it from SetUp inside ASSERT_NO_FATAL_FAILURE.
    void StartSession(const zxsim::LoginConfig& login = zxsim::LoginConfig())
    {
        zxsim::add_login(sim, login);
        ASSERT_EQ(S_OK, comkit::MakeObject(source));
        ASSERT_EQ(connect(), 0);
        ASSERT_TRUE(wait_state(ZX_DM_STATE_LOGGED_IN));
        CZxDataSource::PropagateConnectionEvent(dm, nullptr);
    }
    // The stream channels the connection opens stay quiet.
    void QuietStreams()
    {
        for (const char* path : {"/zx2/trades-zbin", "/zx2/orders-zbin", "/zx2/quotes-zbin", "/zx2/messages-zbin"})
            sim.route("GET", path, serve_silent_stream);
    }
    void TearDown() override
    {
        if (theConnection)
            CZxDataSource::PropagateConnectionEvent(nullptr, nullptr);
        source.Reset();
        SimTest::TearDown();
    }
};

#endif
