// ZxServer: creation and release, the client settings and the client log,
// connect and disconnect, the versions, the object's error information and
// its connection news.
#include "zx_server.h"

#include <shlwapi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <new>
#include <string>

#include "client_profile.h"
#include "log_rotation.h"
#include "logger.h"
#include "text_convert.h"

namespace zxcln {

using comkit::Bstr;
using comkit::ComPtr;

namespace {

// Used both by InitLogger at creation and by RotateLog in connect; the two must name the same
// file, or the rotation would miss the log in use.
const char kLogFileName[] = "zarnocom2-cli.log";
const char kNullParams[] = "paramsSet is null ptr, use emply string like no params";
const char kBadLogPath[] = "ZxServer::connect: parameter LogPath is a not valid directory..";

// Works on its own copy, so the stored setting keeps its spelling. The lambda takes unsigned char
// because std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
// letters.
std::string Lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

// The owner pointer is uncounted, and the proxy may still hold this sink when the ZxServer ends;
// the null test covers news that arrives after FinalRelease has cleared it.
STDMETHODIMP ZxConnection::Connected()
{
    return owner ? owner->OnConnected() : E_FAIL;
}

STDMETHODIMP ZxConnection::Disconnected(BSTR reason)
{
    return owner ? owner->OnDisconnected(reason) : E_FAIL;
}

// Sets up the object in dependency order: settings and log first, then the sinks, then the shared
// proxy, and the registration last, since that call can already bring in an event.
HRESULT ZxServer::FinalConstruct()
{
    try {
        std::string profile;
        switch (ProfileFolder(profile)) {
        case ProfileResult::kNoProfilePath:
            return ReportError("ZxServer::FinalConstruct() - Failed to get profile path");
        case ProfileResult::kNoDirectory:
            return ReportError("ZxServer::FinalConstruct() - Failed to create directory for profile");
        case ProfileResult::kOk:
            break;
        }
        const int level = RegistryLogLevel();
        // Defaults that ConfigureClient may replace before connect reads them. Values are kept as
        // text, so a level of 3 is stored as "3" and connect turns it back into a number.
        parameters_["logFilePath"] = profile;
        parameters_["logLevel"] = std::to_string(level);
        parameters_["CalcPlannedPos"] = "yes";
        plannedPositions_ = true;
        Utils::InitLogger(level, profile.c_str(), kLogFileName);

        ComPtr<comkit::Object<ZxConnection>> connection;
        HRESULT hr = comkit::MakeObject(connection);
        if (FAILED(hr))
            return hr;
        // Must be set before AddConnectionListener below: a report arriving during that call would
        // otherwise find no owner and answer E_FAIL.
        connection->owner = this;
        connection_ = connection.get();
        hr = MakeRequestSinks();
        if (FAILED(hr))
            return hr;
        hr = ZxDataSourceProxy::GetInstance(proxy_);
        if (FAILED(hr))
            return hr;
        // The server program (or the proxy, for a later object) may report
        // a live connection during this call: OnConnected runs before the
        // creation completes.
        return proxy_->AddConnectionListener(connection_.get());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Works in three steps: clear the owner in every sink, unregister while proxy_ is still held, and
// only then drop the references. Resetting proxy_ earlier would leave the listeners registered,
// because the cancelling code skips its quote, tick and book calls without it.
void ZxServer::FinalRelease()
{
    // Nothing that the calls below let in may reach this object any more.
    if (connection_)
        connection_->owner = nullptr;
    for (auto& element : quoteListeners_)
        element->owner = nullptr;
    for (auto& element : tickListeners_)
        element->owner = nullptr;
    for (auto& element : bidListeners_)
        element->owner = nullptr;
    for (auto& tracker : portfolioTrackers_)
        tracker->owner = nullptr;
    // A reply still under way at the server program fires nothing.
    if (trades_)
        trades_->owner = nullptr;
    if (bars_)
        bars_->owner = nullptr;
    if (symbols_)
        symbols_->owner = nullptr;
    if (portfolioList_)
        portfolioList_->owner = nullptr;
    CancelAllSubscriptions();
    // Either pointer is still null if FinalConstruct stopped before setting it.
    if (proxy_ && connection_)
        proxy_->RemoveConnectionListener(connection_.get());
    connection_.Reset();
    proxy_.Reset();
}

HRESULT ZxServer::ReportError(const char* text)
{
    errorDescription_ = Bstr::FromNarrow(text);
    comkit::ReportError("zxcln::ZxServer", text);
    return E_FAIL;
}

void ZxServer::CancelAllSubscriptions()
{
    // The calls below leave this object, and a caller's release could come in meanwhile; this
    // reference keeps the lists valid until the loops end.
    const ComPtr<IUnknown> keepAlive(GetUnknown());
    // Each pass takes the front element out of the list before calling the proxy. A nested cancel
    // then no longer finds it, and no iterator is held across the call; the local reference keeps
    // the element and its symbol text alive.
    while (!quoteListeners_.empty()) {
        ComPtr<ZxQuoteSymbolBase> element = quoteListeners_.front();
        quoteListeners_.erase(quoteListeners_.begin());
        if (proxy_)
            proxy_->RemoveQuoteListener(element.get(), element->symbol.get());
    }
    while (!tickListeners_.empty()) {
        ComPtr<ZxTickSymbolBase> element = tickListeners_.front();
        tickListeners_.erase(tickListeners_.begin());
        if (proxy_)
            proxy_->RemoveTradesListener(element.get(), element->symbol.get());
    }
    while (!bidListeners_.empty()) {
        ComPtr<ZxBidSymbolBase> element = bidListeners_.front();
        bidListeners_.erase(bidListeners_.begin());
        if (proxy_ && proxy_->DataSource())
            proxy_->DataSource()->RemoveBidsListener(element.get(), element->symbol.get());
    }
    // EndPortfolio itself takes the tracker out of the list, which is what ends this loop.
    while (!portfolioTrackers_.empty()) {
        const ComPtr<ZxPortfolioBase> tracker = portfolioTrackers_.front();
        EndPortfolio(tracker.get(), tracker->name.get());
    }
}

HRESULT ZxServer::OnConnected()
{
    Utils::Log(Utils::LOG_INFO, " connected event rcvd ");
    // Set before the event fires, so that a handler asking IsConnected already gets the new state;
    // OnDisconnected keeps the same order.
    connected_ = true;
    Fire_Connected();
    return S_OK;
}

HRESULT ZxServer::OnDisconnected(BSTR reason)
{
    Utils::Log(Utils::LOG_INFO, " disconnected event rcvd ");
    connected_ = false;
    Fire_Disconnected(reason);
    return S_OK;
}

// Answers from the latest connection news without asking the server program. VARIANT_TRUE is -1,
// not 1, hence the explicit choice instead of a cast from bool.
STDMETHODIMP ZxServer::IsConnected(VARIANT_BOOL* result)
{
    if (!result)
        return E_POINTER;
    *result = connected_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Settings stored by ConfigureClient take effect here, not when they are set. S_OK is only the
// proxy's answer to the request; the connected flag changes when OnConnected runs.
STDMETHODIMP ZxServer::connect(BSTR ip, short port, BSTR login, BSTR password)
{
    try {
        const std::string folder = parameters_["logFilePath"];
        // std::atoi gives 0 for text that does not start with a number.
        const int level = std::atoi(parameters_["logLevel"].c_str());
        // Only "yes" in any letter case turns the switch on: "YES" does, while "true" or "1" turns
        // it off. Trackers read the switch at each order or position report, so a change reaches
        // existing ones too.
        plannedPositions_ = Lowered(parameters_["CalcPlannedPos"]) == "yes";
        // The folder comes from the user: nothing is written before it is
        // known to be a directory, and the current log stays as it is.
        if (folder.empty() || !PathIsDirectoryA(folder.c_str()))
            return ReportError(kBadLogPath);
        // Written before the rotation, so this line ends up in the old log; the lines after
        // RotateLog open the new one.
        Utils::Log(Utils::LOG_INFO, "ZxServer::connect");
        // The log is one per process: this rotates it for every ZxServer.
        // An older log is never overwritten, also within one second.
        Utils::RotateLog(level, folder, kLogFileName);
        Utils::Log(Utils::LOG_INFO, "ZarnoCOM client module (v%d.%d.%d.%d) logging started..", kClientVersion[0],
                   kClientVersion[1], kClientVersion[2], kClientVersion[3]);
        Utils::Log(Utils::LOG_INFO, "logging level is set to %d value.", level);
        Utils::Log(Utils::LOG_INFO, "Trying connect to %s:%d using login %s", Utils::ToNarrow(ip).c_str(), port,
                   Utils::ToNarrow(login).c_str());
        return proxy_->connect(ip, port, login, password);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Unsubscribes first, while the proxy still has its connection. The lists are empty afterwards, so
// a client must listen again after the next connect.
STDMETHODIMP ZxServer::disconnect()
{
    CancelAllSubscriptions();
    return proxy_->disconnect();
}

// Changes the stored settings only. A null argument is refused, while an empty string is accepted
// as a set without parameters.
STDMETHODIMP ZxServer::ConfigureClient(BSTR paramsSet)
{
    if (!paramsSet)
        return ReportError(kNullParams);
    try {
        Utils::ApplyParameterSet(Utils::ToNarrow(paramsSet), parameters_);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP ZxServer::ConfigureServer(BSTR paramsSet)
{
    if (!paramsSet)
        return ReportError(kNullParams);
    // The server program's answer, with the error information it left: a
    // refused setting must not look accepted.
    return proxy_->ConfigureServer(paramsSet);
}

STDMETHODIMP ZxServer::GetServerVersionString(BSTR* zxversion)
{
    return proxy_->GetServerVersionString(zxversion);
}

STDMETHODIMP ZxServer::GetServerVersion(INT* major, INT* minor, INT* build, INT* rev)
{
    if (!major || !minor || !build || !rev)
        return E_POINTER;
    // The proxy fills LONGs and the caller passed INT pointers, two distinct types, so the values
    // go through this array. It starts at zero, so a failed call that fills nothing yields 0, 0,
    // 0, 0 along with its error.
    LONG parts[4] = {};
    const HRESULT hr = proxy_->GetServerVersion(&parts[0], &parts[1], &parts[2], &parts[3]);
    *major = parts[0], *minor = parts[1], *build = parts[2], *rev = parts[3];
    return hr;
}

// The text repeats kClientVersion by hand, with commas between the parts; change both together.
// The caller owns the returned string.
STDMETHODIMP ZxServer::GetZxClientVersionString(BSTR* zxversion)
{
    if (!zxversion)
        return E_POINTER;
    *zxversion = SysAllocString(L"2,2,116,1020");
    return *zxversion ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP ZxServer::GetZxClientVersion(INT* major, INT* minor, INT* build, INT* rev)
{
    if (!major || !minor || !build || !rev)
        return E_POINTER;
    *major = kClientVersion[0], *minor = kClientVersion[1], *build = kClientVersion[2], *rev = kClientVersion[3];
    return S_OK;
}

STDMETHODIMP ZxServer::GetGUID(GUID* guid)
{
    if (!guid)
        return E_POINTER;
    *guid = CLSID_ZxServer;
    return S_OK;
}

// Detach hands the copy to the caller, who frees it; the object keeps its own text for later
// calls.
STDMETHODIMP ZxServer::GetSource(BSTR* source)
{
    if (!source)
        return E_POINTER;
    *source = Bstr::Copy(errorSource_.get()).Detach();
    return S_OK;
}

// Gives the text kept by the latest ReportError of this object, whatever error object the thread
// holds by now.
STDMETHODIMP ZxServer::GetDescription(BSTR* description)
{
    if (!description)
        return E_POINTER;
    *description = Bstr::Copy(errorDescription_.get()).Detach();
    return S_OK;
}

STDMETHODIMP ZxServer::GetHelpFile(BSTR* helpFile)
{
    if (!helpFile)
        return E_POINTER;
    *helpFile = nullptr;
    return S_OK;
}

// Context 0 goes with the null help file above: these errors have no help topic.
STDMETHODIMP ZxServer::GetHelpContext(DWORD* helpContext)
{
    if (!helpContext)
        return E_POINTER;
    *helpContext = 0;
    return S_OK;
}

}  // namespace zxcln
