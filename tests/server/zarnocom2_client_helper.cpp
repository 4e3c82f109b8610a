// A second client process of the server program for the end-to-end tests:
// joins the running session through COM, tries connect with the session's
// login and with another password, and writes what it hears to a file,
// one line each ("C", "D:<reason>", "connect:<hresult>", ...), until it is
// told to quit.
//
//   zarnocom2_client_helper.exe <file> <port> <login> <password> <quit-event>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bstr.h"
#include "com_ptr.h"
#include "object.h"
#include "zarnocom2.h"

namespace {

FILE* theFile;

void Write(const std::string& line)
{
    fprintf(theFile, "%s\n", line.c_str());
    fflush(theFile);
}

std::string Hex(HRESULT hr)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
    return text;
}

class HelperListener : public comkit::implements<HelperListener, IZxConnection> {
public:
    STDMETHODIMP Connected() override
    {
        Write("C");
        return S_OK;
    }
    STDMETHODIMP Disconnected(BSTR reason) override
    {
        Write(reason ? "D:" + comkit::Bstr::Copy(reason).ToNarrow() : std::string("D:null"));
        return S_OK;
    }
};

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 6)
        return 2;
    theFile = _wfopen(argv[1], L"a");
    HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, argv[5]);
    if (!theFile || !quit)
        return 3;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    comkit::ComPtr<IServerControl> control;
    comkit::ComPtr<IZxDataSource> source;
    HRESULT hr = CoCreateInstance(CLSID_ServerControl, nullptr, CLSCTX_LOCAL_SERVER, IID_IServerControl,
                                  control.put_void());
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(CLSID_ZxDataSource, nullptr, CLSCTX_LOCAL_SERVER, IID_IZxDataSource, source.put_void());
    comkit::ComPtr<comkit::Object<HelperListener>> listener;
    if (SUCCEEDED(hr))
        hr = comkit::MakeObject(listener);
    if (SUCCEEDED(hr))
        hr = source->AddConnectionListener(listener.get());
    if (FAILED(hr)) {
        Write("setup:" + Hex(hr));
        return 4;
    }
    comkit::Bstr host(L"127.0.0.1"), login(argv[3]), password(argv[4]), wrong(L"not-the-password");
    const SHORT port = static_cast<SHORT>(_wtoi(argv[2]));
    Write("connect:" + Hex(control->connect(host.get(), port, login.get(), password.get())));
    Write("connect-other:" + Hex(control->connect(host.get(), port, login.get(), wrong.get())));
    Write("ready");

    while (MsgWaitForMultipleObjects(1, &quit, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    source->RemoveConnectionListener(listener.get());
    Write("quit");
    return 0;
}
