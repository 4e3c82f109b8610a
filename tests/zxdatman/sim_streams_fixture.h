// SimTest with the simulator's stream channels: the login answered and the
// four channels served (tests linking zxsim_streams).
#ifndef ZX_TEST_SIM_STREAMS_FIXTURE_H
#define ZX_TEST_SIM_STREAMS_FIXTURE_H

#include <memory>

#include "sim_fixture.h"
#include "zxsim_streams.h"

class SimStreamsTest : public SimTest {
protected:
    std::unique_ptr<zxsim::Streams> streams;

    void SetUp() override
    {
        SimTest::SetUp();
        zxsim::add_login(sim, zxsim::LoginConfig());
        streams.reset(new zxsim::Streams(sim));
    }
    void TearDown() override
    {
        SimTest::TearDown();
        streams.reset();
    }
};

#endif
