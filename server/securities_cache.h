// SecuritiesCache: the server program's copy of the trading server's symbol
// directory and of the user's trading accounts, and the two lookups that
// turn a client's symbol or portfolio name into the codes the data manager
// needs.
//
// The cache is filled once, while the first session of the process starts
// (the static-data load of CServerControl), and published in
// theSecuritiesCache only when complete; from then on it is never changed
// nor freed, so its readers on the main thread need no lock.
#ifndef ZX_SERVER_SECURITIES_CACHE_H
#define ZX_SERVER_SECURITIES_CACHE_H

#include <windows.h>

#include <list>
#include <map>
#include <string>
#include <utility>

#include "zxdatman.h"

class SecuritiesCache {
public:
    // One account of the login reply: copies of its four texts (three
    // with the portfolio code, then the exchange); the status is not kept.
    struct Account {
        std::string code1;
        std::string code2;
        std::string portfolio;
        std::string exchange;
    };
    typedef std::pair<std::string, std::string> NamePair;  // code, name

    // Empty, with the semaphore "directory arrived" at 0 of at most 1.
    SecuritiesCache();
    virtual ~SecuritiesCache();
    SecuritiesCache(const SecuritiesCache&) = delete;
    SecuritiesCache& operator=(const SecuritiesCache&) = delete;

    // Stores a copy of the record and its seven texts under its symbol; a
    // later record of the same symbol replaces the earlier one.
    void AddSecurity(const zx_dm_security& security);
    void AddAccount(const zx_dm_account& account);

    // The stored record of a symbol (byte-wise, case-sensitive match), or null.
    const zx_dm_security* FindSecurity(const char* symbol) const;
    // The exchange of the first account whose portfolio text equals the
    // name exactly, or null.
    const char* FindPortfolioExchange(const char* portfolio) const;

    // Released once the directory has been stored (or its load has ended
    // without it: loadStatus then holds the negative reason).
    HANDLE directoryArrived;
    // 0 while loading or after a complete load; a negative zx_dm_error
    // value when the directory did not arrive, -1 when it could not be
    // stored.
    int loadStatus;

    // The record's texts live in `texts`, the stored copies of the record.
    struct StoredSecurity {
        zx_dm_security record;
        std::string texts[7];
    };
    std::map<std::string, StoredSecurity> securities;
    std::list<NamePair> firstNamePairs;
    std::list<NamePair> secondNamePairs;
    std::list<Account> accounts;
};

// The one cache of the process; null until a load has completed, then
// never changed.
extern SecuritiesCache* theSecuritiesCache;

// 1 when the symbol is in the directory, else 0 (also without a cache).
// Each output given receives a new copy (new[]; the caller delete[]s it) of
// the record's exchange, symbol and short name.
int LookupSecurity(const char* symbol, char** exchange, char** security, char** shortName);

// 1 and the cache's own exchange text (valid for the life of the process)
// of the first account whose portfolio equals the name exactly, else 0
// (also without a cache).
int LookupPortfolioExchange(const char* portfolio, const char** exchange);

// The cache's zx_dm_guide_callback (user = the cache). With a status of 0:
// stores every security in order, the second and then the first name-pair
// list, then reads the accounts of the login reply (zx_dm_get_user_accounts,
// which calls load_accounts at once) and publishes the complete cache in
// theSecuritiesCache (when none is published yet). Otherwise records the
// status in loadStatus; a C++ exception while storing (or in load_accounts)
// records -1 and publishes nothing. Either way releases directoryArrived
// once, after which the caller must not touch the cache: the loader thread
// takes it over.
void load_guide(void* user, zx_dm_connection* connection, int status, const zx_dm_guide* guide);

// The cache's zx_dm_accounts_callback (user = the cache): appends every
// account in order; a C++ exception sets loadStatus to -1.
void load_accounts(void* user, zx_dm_connection* connection, int status, const zx_dm_account* accounts,
                   int count);

#endif
