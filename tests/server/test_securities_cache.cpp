// SecuritiesCache and its lookups, filled directly.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "securities_cache.h"

namespace {

// Fills a SecuritiesCache with hand-built records and queries it through LookupSecurity and
// LookupPortfolioExchange, which take no cache argument and read the global theSecuritiesCache.
// The fixture points that global at a fresh cache before each test, so a lookup sees just the
// records its own test has added. The record builders store the caller's pointers without copying,
// which leaves the copying to AddSecurity and AddAccount. Two tests clear the global themselves,
// to see what happens while no cache is published.
zx_dm_security Security(const char* exchange, const char* symbol, const char* shortName, int decimals = 2)
{
    // Static, because the returned record still points at it after this function has ended.
    static char empty[] = "";
    zx_dm_security security = {};
    security.exchange = const_cast<char*>(exchange);
    security.code2 = empty;
    security.sectype = const_cast<char*>("S");
    security.symbol = const_cast<char*>(symbol);
    security.short_name = const_cast<char*>(shortName);
    security.long_name = empty;
    security.extra_text = empty;
    security.decimals = decimals;
    return security;
}

zx_dm_account Account(const char* portfolio, const char* exchange)
{
    zx_dm_account account = {};
    // One text fills all three fields, so a lookup by portfolio cannot be confused by differing
    // account codes.
    account.code1 = account.code2 = account.portfolio = const_cast<char*>(portfolio);
    account.exchange = const_cast<char*>(exchange);
    return account;
}

class SecuritiesCacheTest : public ::testing::Test {
protected:
    void SetUp() override { theSecuritiesCache = cache.get(); }
    // Runs before the cache member is destroyed, so the global never points at a freed cache.
    void TearDown() override { theSecuritiesCache = nullptr; }

    std::unique_ptr<SecuritiesCache> cache{new SecuritiesCache};
};

TEST_F(SecuritiesCacheTest, LaterRecordOfASymbolWinsAndKeepsItsOwnTexts)
{
    char exchange[] = "MICEX", symbol[] = "GAZP", name[] = "Gazprom";
    cache->AddSecurity(Security(exchange, symbol, name, 2));
    cache->AddSecurity(Security("FORTS", "GAZP", "Gazprom fut", 0));
    // The caller's texts may go away: the cache holds copies.
    strcpy(exchange, "XXXXX");
    // "changed" has seven characters, as "Gazprom" has, so it fits the array with its terminator.
    strcpy(name, "changed");

    char *foundExchange = nullptr, *foundSecurity = nullptr, *foundName = nullptr;
    ASSERT_EQ(1, LookupSecurity("GAZP", &foundExchange, &foundSecurity, &foundName));
    EXPECT_STREQ("FORTS", foundExchange);
    EXPECT_STREQ("GAZP", foundSecurity);
    EXPECT_STREQ("Gazprom fut", foundName);
    // A successful lookup hands out arrays that the caller owns and must release with delete[].
    delete[] foundExchange;
    delete[] foundSecurity;
    delete[] foundName;
    EXPECT_EQ(0, cache->FindSecurity("GAZP")->decimals);
    // The second GAZP record replaced the first instead of being added beside it.
    EXPECT_EQ(1u, cache->securities.size());
}

TEST_F(SecuritiesCacheTest, SymbolLookupIsExactAndMayAskForNothing)
{
    cache->AddSecurity(Security("MICEX", "SBER", "Sberbank"));
    EXPECT_EQ(1, LookupSecurity("SBER", nullptr, nullptr, nullptr));
    EXPECT_EQ(0, LookupSecurity("sber", nullptr, nullptr, nullptr));
    EXPECT_EQ(0, LookupSecurity("SBER ", nullptr, nullptr, nullptr));
    // A marker value that is never dereferenced: a lookup that fails must leave the output pointer
    // as it was.
    char* untouched = reinterpret_cast<char*>(1);
    EXPECT_EQ(0, LookupSecurity("GAZP", &untouched, nullptr, nullptr));
    EXPECT_EQ(reinterpret_cast<char*>(1), untouched);
    char* onlyName = nullptr;
    ASSERT_EQ(1, LookupSecurity("SBER", nullptr, nullptr, &onlyName));
    EXPECT_STREQ("Sberbank", onlyName);
    delete[] onlyName;
}

TEST_F(SecuritiesCacheTest, PortfolioGivesTheExchangeOfItsFirstAccount)
{
    cache->AddAccount(Account("DEMO01", "MICEX"));
    cache->AddAccount(Account("DEMO02", "FORTS"));
    // Here the earlier record wins, the reverse of the rule for symbols: DEMO01 is given MICEX and
    // then RTS_FUT, and stays with MICEX.
    cache->AddAccount(Account("DEMO01", "RTS_FUT"));
    const char* exchange = nullptr;
    ASSERT_EQ(1, LookupPortfolioExchange("DEMO01", &exchange));
    EXPECT_STREQ("MICEX", exchange);
    ASSERT_EQ(1, LookupPortfolioExchange("DEMO02", &exchange));
    EXPECT_STREQ("FORTS", exchange);
    EXPECT_EQ(0, LookupPortfolioExchange("demo01", &exchange));
    EXPECT_EQ(0, LookupPortfolioExchange("NONE", nullptr));
}

TEST_F(SecuritiesCacheTest, NoCacheFindsNothing)
{
    cache->AddSecurity(Security("MICEX", "SBER", "Sberbank"));
    cache->AddAccount(Account("DEMO01", "MICEX"));
    // The filled cache still exists, so the zero results below come from the missing global and
    // not from missing records.
    theSecuritiesCache = nullptr;
    EXPECT_EQ(0, LookupSecurity("SBER", nullptr, nullptr, nullptr));
    EXPECT_EQ(0, LookupPortfolioExchange("DEMO01", nullptr));
}

TEST_F(SecuritiesCacheTest, FailedDirectoryIsRecordedAndReleasesTheLoader)
{
    theSecuritiesCache = nullptr;
    load_guide(cache.get(), nullptr, -5, nullptr);
    EXPECT_EQ(-5, cache->loadStatus);
    // A wait of zero milliseconds only polls: the event must already be set when load_guide
    // returns, or a loader waiting on it would hang after a failure.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(cache->directoryArrived, 0));
    EXPECT_EQ(nullptr, theSecuritiesCache) << "an incomplete cache is never published";
}

}  // namespace
