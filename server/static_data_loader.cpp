// The static-data load: the securities cache of the first session of the
// process, built from the trading server's symbol directory and the
// accounts of the login reply.
//
// The data manager and its connection belong to the main thread, so the
// directory request, the filling of the cache and the reading of the
// accounts all run there (StartStaticDataLoad, dm_guide_listener,
// load_guide). The loader thread waits for the directory and then announces
// the connection with a StartSession call through COM, which runs on the
// main thread once the cache is published. The loader reaches the object
// through its own interface, marshaled to the loader's apartment when the
// load starts: a proxy to the same object, with no class lookup (in-process
// activation across apartments fails under Wine).
//
// The data manager reports every accepted query exactly once, also when the
// connection ends before the reply: so the wait always ends. A load that
// ends without the directory leaves no cache behind, and the next session
// loads again.
#include <windows.h>

#include <cstdio>
#include <exception>

#include "com_ptr.h"
#include "exception_boundary.h"
#include "server_control.h"

namespace {

const SIZE_T kLoaderStackSize = 1048576;

// What the loader thread receives: the cache being loaded and the control
// object's IServerControl marshaled for the loader's apartment.
struct StaticDataLoad {
    SecuritiesCache* cache;
    IStream* control;
};

void ReleaseMarshaledControl(IStream* stream)
{
    CoReleaseMarshalData(stream);
    stream->Release();
}

}  // namespace

void CServerControl::StartStaticDataLoad()
{
    Utils::Log(Utils::LOG_INFO, "loading static data ... \n");
    StaticDataLoad* load = new (std::nothrow) StaticDataLoad{new (std::nothrow) SecuritiesCache, nullptr};
    if (!load || !load->cache || !load->cache->directoryArrived ||
        FAILED(CoMarshalInterThreadInterfaceInStream(IID_IServerControl, static_cast<IServerControl*>(this),
                                                     &load->control))) {
        if (load)
            delete load->cache;
        delete load;
        Utils::Log(Utils::LOG_ERROR, "static data: the load could not be prepared \n");
        ForceDisconnect(kStaticDataFailedReason);
        return;
    }
    SecuritiesCache* cache = load->cache;
    // The loader first, so that every way the load can end reaches it.
    HANDLE thread = CreateThread(nullptr, kLoaderStackSize, LoadStaticDataThread, load, 0, &loaderThreadId);
    if (!thread) {
        Utils::Log(Utils::LOG_ERROR, "static data: loader thread not started, error %d \n",
                  static_cast<int>(GetLastError()));
        ReleaseMarshaledControl(load->control);
        delete load->cache;
        delete load;
        ForceDisconnect(kStaticDataFailedReason);
        return;
    }
    CloseHandle(thread);
    pendingCache_ = cache;
    staticDataLoading = true;
    const int result = zx_dm_get_guide(connection, dm_guide_listener, this);
    if (result < 0) {
        Utils::Log(Utils::LOG_ERROR, "static data: directory request refused, code %d \n", ZX_DM_ERROR_CODE(result));
        dm_guide_listener(this, connection, result, nullptr);
    }
}

void CServerControl::dm_guide_listener(void* user, zx_dm_connection* connection, int status, const zx_dm_guide* guide)
try {
    CServerControl* self = static_cast<CServerControl*>(user);
    SecuritiesCache* cache = self->pendingCache_;
    if (!cache)
        return;
    self->pendingCache_ = nullptr;
    self->staticDataLoading = false;
    // Fills the cache, reads the accounts, publishes the cache when
    // complete and hands it to the loader.
    load_guide(cache, connection, status, guide);
    if (theSecuritiesCache)
        return;
    Utils::Log(Utils::LOG_ERROR, "static data could not be loaded, code %d \n", ZX_DM_ERROR_CODE(status));
    // Still logged in (a refused or broken reply): the connection cannot
    // serve without the directory, and its clients would wait for ever.
    if (connection == self->connection)
        self->ForceDisconnect(kStaticDataFailedReason);
} catch (...) {
    // The load itself always ends (load_guide); without a cache the
    // connection cannot serve, as above.
    LogCallbackException("CServerControl::dm_guide_listener", "static data load ended");
    CServerControl* self = static_cast<CServerControl*>(user);
    if (!theSecuritiesCache && connection == self->connection)
        self->ForceDisconnect(kStaticDataFailedReason);
}

// A thread entry: a C++ exception that reaches it is a crash
// (exception_boundary.h).
DWORD WINAPI CServerControl::LoadStaticDataThread(LPVOID argument)
try {
    StaticDataLoad* load = static_cast<StaticDataLoad*>(argument);
    SecuritiesCache* cache = load->cache;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    WaitForSingleObject(cache->directoryArrived, INFINITE);
    comkit::ComPtr<IServerControl> control;
    const HRESULT unmarshaled =
        CoGetInterfaceAndReleaseStream(load->control, IID_IServerControl, control.put_void());
    if (cache->loadStatus < 0) {
        // Never published: the loader owns it.
        delete cache;
    } else {
        const HRESULT hr = SUCCEEDED(unmarshaled) ? control->StartSession() : unmarshaled;
        // Not to the log: the main thread may be replacing the logger now.
        if (FAILED(hr)) {
            char text[96];
            snprintf(text, sizeof text, "static data loaded, but the session could not be started: 0x%08lx \n",
                     static_cast<unsigned long>(hr));
            OutputDebugStringA(text);
        }
    }
    control.Reset();
    delete load;
    CoUninitialize();
    return 0;
} catch (...) {
    std::terminate();
}
