// CServerControl: the server program's ServerControl object, through which
// every client starts and ends the program's one connection to the trading
// server.
//
// One object per process (singleton class factory), shared by every client
// process. It owns the data manager's connection handle, starts a new log
// file at every connect, reacts to the data manager's status reports, loads
// the static data (securities cache) for the first session of the process,
// watches the keep-alive ping, and tells the data source when a session
// begins and ends. It also answers IZxVersion.
//
// Everything here runs on the main thread (single-threaded apartment; the
// data manager's callbacks come from its window messages), except the
// static-data loader thread, which only waits for the directory and reaches
// the object through COM.
#ifndef ZX_SERVER_SERVER_CONTROL_H
#define ZX_SERVER_SERVER_CONTROL_H

#include <objbase.h>

#include <string>

#include "logger.h"
#include "object.h"
#include "securities_cache.h"
#include "zarnocom2.h"
#include "zxdatman.h"

// The version the program reports (IZxVersion, log header, version resource).
const int kServerVersion[4] = {2, 2, 116, 1020};

// The ping monitor's limit in seconds: 2 until the registry or the
// "pingTimeout" setting says otherwise.
extern int thePingTimeout;

// True when the program runs as a Windows service; set by the module before
// any object exists. A service then accepts a "logFilePath" only inside its
// profile folder, so that no client can point its file writes elsewhere.
extern bool theServiceMode;

// The reason the listeners hear when the symbol directory could not be
// loaded while the connection stayed up.
extern const char kStaticDataFailedReason[];

class CServerControl : public comkit::implements<CServerControl, IServerControl, IZxVersion> {
public:
    // Profile folder, registry settings, default settings and the log.
    HRESULT FinalConstruct();

    // IServerControl
    // Starts a new log, then an attempt whose outcome reaches the connection
    // listeners. While a session or attempt exists, the same login and
    // password get S_OK and change nothing; other ones get E_FAIL. An
    // attempt that cannot even start gets E_FAIL and every listener hears
    // Disconnected with a reason.
    HRESULT STDMETHODCALLTYPE connect(BSTR host, SHORT port, BSTR login, BSTR password) override;
    // Ends the session or the attempt under way; once the data manager has
    // torn it down the listeners hear one Disconnected, with the user's
    // reason (a failure's, when one came first). Without either, every
    // listener hears Disconnected without reason at once.
    HRESULT STDMETHODCALLTYPE disconnect() override;
    // Publishes a logged-in connection that is not published yet (loading
    // the static data first when the process has none); otherwise nothing.
    HRESULT STDMETHODCALLTYPE StartSession() override;
    // As a service, a "logFilePath" outside the profile folder is refused
    // (E_FAIL, the previous value kept; the other items apply).
    HRESULT STDMETHODCALLTYPE ConfigureServer(BSTR paramsSet) override;

    // IZxVersion
    HRESULT STDMETHODCALLTYPE GetServerVersionString(BSTR* version) override;
    HRESULT STDMETHODCALLTYPE GetServerVersion(LONG* major, LONG* minor, LONG* build, LONG* revision) override;

    // The data manager's status callback of the connection (user = this).
    static void dm_status_callback(void* user, zx_dm_connection* connection, int state, int code);
    // The ping monitor (user = this), registered while a session runs.
    static void dm_ping_listener(void* user, zx_dm_connection* connection, int status, const zx_dm_info* info);
    // The directory request's callback (user = this): hands the reply to the
    // cache being loaded and keeps the load's bookkeeping.
    static void dm_guide_listener(void* user, zx_dm_connection* connection, int status, const zx_dm_guide* guide);
    // The loader thread (argument: the load, with the cache being loaded):
    // waits for the directory, then announces the connection through COM.
    static DWORD WINAPI LoadStaticDataThread(LPVOID load);

    // Ends an attempt or connection after the data manager's final report:
    // closes it and tells every connection listener, with its reason.
    void FinalizeConnection();

    // Members, in their order.
    zx_dm_connection* connection;  // of the attempt or session; null when none
    DWORD loaderThreadId;          // of the last static-data loader
    bool staticDataLoading;        // a directory request is under way
    bool connectAllowed;           // no attempt or connection exists

protected:
    CServerControl();

private:
    bool CredentialsMatch(const std::string& login, const std::string& password) const;
    void ForgetCredentials();
    void StartStaticDataLoad();
    void PublishSession();
    void ForceDisconnect(const char* reason);

    bool loggedIn_;      // the connection has reached state 4
    bool ending_;        // the connection failed or its end was asked for
    bool pingListening_;
    std::string login_;     // credentials of the attempt or session, to tell
    std::string password_;  //   a client with other ones from its owner
    SecuritiesCache* pendingCache_;  // being filled; handed to the loader
    std::wstring profileFolder_;
};

#endif
