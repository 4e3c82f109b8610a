// The securities cache: its records, its two lookups and the data-manager
// callbacks that fill it.
#include "securities_cache.h"

#include <cstring>

#include "exception_boundary.h"

SecuritiesCache* theSecuritiesCache = nullptr;

namespace {

std::string Text(const char* text)
{
    return text ? std::string(text) : std::string();
}

// A new[] copy of text for a lookup's caller.
char* NewCopy(const char* text)
{
    const size_t length = text ? strlen(text) : 0;
    char* copy = new char[length + 1];
    if (length)
        memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

void CopyNamePairs(const zx_dm_name_list& list, std::list<SecuritiesCache::NamePair>& target)
{
    for (int32_t i = 0; i < list.count; ++i)
        target.emplace_back(Text(list.pairs[i].code), Text(list.pairs[i].name));
}

}  // namespace

SecuritiesCache::SecuritiesCache() : directoryArrived(CreateSemaphoreW(nullptr, 0, 1, nullptr)), loadStatus(0)
{
}

SecuritiesCache::~SecuritiesCache()
{
    if (directoryArrived)
        CloseHandle(directoryArrived);
}

void SecuritiesCache::AddSecurity(const zx_dm_security& security)
{
    StoredSecurity stored;
    stored.record = security;
    char* const* fields[7] = {&security.exchange,   &security.code2,     &security.sectype,   &security.symbol,
                              &security.short_name, &security.long_name, &security.extra_text};
    for (int i = 0; i < 7; ++i)
        stored.texts[i] = Text(*fields[i]);
    StoredSecurity& slot = securities[stored.texts[3]];
    slot = stored;
    // The record's text pointers refer to the copies held in the map's node,
    // which never moves.
    char** targets[7] = {&slot.record.exchange,   &slot.record.code2,     &slot.record.sectype,
                         &slot.record.symbol,     &slot.record.short_name, &slot.record.long_name,
                         &slot.record.extra_text};
    for (int i = 0; i < 7; ++i)
        *targets[i] = const_cast<char*>(slot.texts[i].c_str());
}

void SecuritiesCache::AddAccount(const zx_dm_account& account)
{
    accounts.push_back(
        Account{Text(account.code1), Text(account.code2), Text(account.portfolio), Text(account.exchange)});
}

const zx_dm_security* SecuritiesCache::FindSecurity(const char* symbol) const
{
    const std::map<std::string, StoredSecurity>::const_iterator found = securities.find(Text(symbol));
    return found == securities.end() ? nullptr : &found->second.record;
}

const char* SecuritiesCache::FindPortfolioExchange(const char* portfolio) const
{
    const std::string name = Text(portfolio);
    for (const Account& account : accounts) {
        if (account.portfolio == name)
            return account.exchange.c_str();
    }
    return nullptr;
}

int LookupSecurity(const char* symbol, char** exchange, char** security, char** shortName)
{
    const SecuritiesCache* cache = theSecuritiesCache;
    const zx_dm_security* record = cache ? cache->FindSecurity(symbol) : nullptr;
    if (!record)
        return 0;
    if (exchange)
        *exchange = NewCopy(record->exchange);
    if (security)
        *security = NewCopy(record->symbol);
    if (shortName)
        *shortName = NewCopy(record->short_name);
    return 1;
}

int LookupPortfolioExchange(const char* portfolio, const char** exchange)
{
    const SecuritiesCache* cache = theSecuritiesCache;
    const char* found = cache ? cache->FindPortfolioExchange(portfolio) : nullptr;
    if (!found)
        return 0;
    if (exchange)
        *exchange = found;
    return 1;
}

void load_guide(void* user, zx_dm_connection* connection, int status, const zx_dm_guide* guide)
{
    SecuritiesCache* cache = static_cast<SecuritiesCache*>(user);
    // A C++ exception (no memory for a copy) leaves the cache incomplete:
    // the load fails, and the loader still hears of its end.
    try {
        if (status >= 0 && guide) {
            for (int32_t i = 0; i < guide->count; ++i)
                cache->AddSecurity(guide->securities[i]);
            CopyNamePairs(guide->lists[1], cache->secondNamePairs);
            CopyNamePairs(guide->lists[0], cache->firstNamePairs);
            // On this (the main) thread, like every data-manager call. A
            // failed account copy has set loadStatus already.
            const int read = zx_dm_get_user_accounts(connection, load_accounts, cache);
            if (read < 0)
                cache->loadStatus = read;
            // Complete: published here, on the main thread that reads it.
            if (cache->loadStatus == 0 && !theSecuritiesCache)
                theSecuritiesCache = cache;
        } else {
            cache->loadStatus = status < 0 ? status : -1;
        }
    } catch (...) {
        LogCallbackException("load_guide", "symbol directory not loaded");
        cache->loadStatus = -1;
    }
    ReleaseSemaphore(cache->directoryArrived, 1, nullptr);
}

// Called by the data manager: an exception must not reach its frames.
void load_accounts(void* user, zx_dm_connection*, int status, const zx_dm_account* accounts, int count)
try {
    SecuritiesCache* cache = static_cast<SecuritiesCache*>(user);
    if (status < 0 || !accounts)
        return;
    for (int i = 0; i < count; ++i)
        cache->AddAccount(accounts[i]);
} catch (...) {
    LogCallbackException("load_accounts", "accounts not loaded");
    static_cast<SecuritiesCache*>(user)->loadStatus = -1;
}
