// A second client process for the cross-process tests: registers one
// connection listener with the data source of the running test server,
// signals <ready-event>, sets <connected-event> whenever it hears Connected,
// and pumps messages until it is ended from outside.
//
//   zx_test_client_helper.exe <ready-event> <connected-event>
#include <windows.h>

#include "com_ptr.h"
#include "object.h"
#include "zarnocom2.h"

namespace {

HANDLE theConnectedEvent;

class HelperListener : public comkit::implements<HelperListener, IZxConnection> {
public:
    STDMETHODIMP Connected() override
    {
        SetEvent(theConnectedEvent);
        return S_OK;
    }
    STDMETHODIMP Disconnected(BSTR) override { return S_OK; }
};

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3)
        return 2;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
    theConnectedEvent = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
    if (!ready || !theConnectedEvent)
        return 3;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    comkit::ComPtr<IZxDataSource> source;
    HRESULT hr = CoCreateInstance(CLSID_ZxDataSource, nullptr, CLSCTX_LOCAL_SERVER, IID_IZxDataSource,
                                  source.put_void());
    if (FAILED(hr))
        return 4;
    comkit::ComPtr<comkit::Object<HelperListener>> listener;
    if (FAILED(comkit::MakeObject(listener)) || FAILED(source->AddConnectionListener(listener.get())))
        return 5;
    SetEvent(ready);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}
