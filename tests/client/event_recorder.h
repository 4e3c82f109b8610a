// An event sink as a script engine or VBA makes one: IDispatch only (also
// answered for the event interface's id), recording every event it receives
// as "<dispid>(<VARTYPE>...)=<first text argument>".
#ifndef ZX_TESTS_CLIENT_EVENT_RECORDER_H
#define ZX_TESTS_CLIENT_EVENT_RECORDER_H

#include <windows.h>
#include <oleauto.h>

#include <functional>
#include <string>
#include <vector>

#include "bstr.h"
#include "object.h"
#include "zxclient.h"

namespace clienttest {

class EventRecorder : public comkit::implements<EventRecorder, _IZxClient> {
public:
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        std::string event = std::to_string(dispid) + "(";
        std::string text;
        bool textSeen = false;
        // The block holds the arguments last first.
        for (UINT i = params->cArgs; i-- > 0;) {
            const VARIANT& v = params->rgvarg[i];
            event += (i + 1 == params->cArgs ? "" : " ") + std::to_string(V_VT(&v));
            if (V_VT(&v) == VT_BSTR && !textSeen) {
                textSeen = true;
                text = V_BSTR(&v) ? comkit::Bstr::Copy(V_BSTR(&v)).ToNarrow() : "<null>";
            }
        }
        events.push_back(event + ")" + (textSeen ? "=" + text : ""));
        if (during)
            during();
        return S_OK;
    }
    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    }

    std::vector<std::string> events;
    std::function<void()> during;
};

}  // namespace clienttest

#endif
