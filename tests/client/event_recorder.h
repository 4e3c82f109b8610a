// An event sink as a script engine or VBA makes one: IDispatch only (also
// answered for the event interface's id), recording every event it receives
// as "<dispid>(<VARTYPE>...)=<first text argument>", and its argument
// values in order, as "v1 v2 ..." (texts as they are, "<null>" for null).
#ifndef ZX_TESTS_CLIENT_EVENT_RECORDER_H
#define ZX_TESTS_CLIENT_EVENT_RECORDER_H

#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bstr.h"
#include "object.h"
#include "zxclient.h"

namespace clienttest {

class EventRecorder : public comkit::implements<EventRecorder, _IZxClient> {
public:
    static std::string Shown(const VARIANT& v)
    {
        char text[32] = "?";
        switch (V_VT(&v)) {
        case VT_BSTR:
            return V_BSTR(&v) ? comkit::Bstr::Copy(V_BSTR(&v)).ToNarrow() : "<null>";
        case VT_I4:
            return std::to_string(V_I4(&v));
        case VT_I1:
            return std::to_string(V_I1(&v));
        case VT_UI1:
            return std::to_string(V_UI1(&v));
        case VT_R8:
            snprintf(text, sizeof text, "%g", V_R8(&v));
            break;
        case VT_DATE:
            snprintf(text, sizeof text, "%g", V_DATE(&v));
            break;
        default:
            break;
        }
        return text;
    }

    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        std::string event = std::to_string(dispid) + "(";
        std::string text, shown;
        bool textSeen = false;
        // The block holds the arguments last first.
        for (UINT i = params->cArgs; i-- > 0;) {
            const VARIANT& v = params->rgvarg[i];
            event += (i + 1 == params->cArgs ? "" : " ") + std::to_string(V_VT(&v));
            if (V_VT(&v) == VT_BSTR && !textSeen) {
                textSeen = true;
                text = V_BSTR(&v) ? comkit::Bstr::Copy(V_BSTR(&v)).ToNarrow() : "<null>";
            }
            shown += (i + 1 == params->cArgs ? "" : " ") + Shown(v);
        }
        events.push_back(event + ")" + (textSeen ? "=" + text : ""));
        values.push_back(shown);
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

    std::vector<std::string> TakeValues()
    {
        std::vector<std::string> taken;
        taken.swap(values);
        return taken;
    }

    std::vector<std::string> events;
    std::vector<std::string> values;
    std::function<void()> during;
};

}  // namespace clienttest

#endif
