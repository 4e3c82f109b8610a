/*
 * Delivers one event to the sinks of a connection point, one after another on the caller's thread.
 * For each sink the arguments are turned into a fresh VARIANT array, passed to Invoke and cleared,
 * and then the event's result handler runs with the caller's original arguments. A sink's failure
 * reaches only that handler and never stops the loop, while a failed text copy ends it. Two date
 * helpers supply the expiry countdown.
 */
#include "event_firing.h"

#include <oleauto.h>

#include "com_ptr.h"
#include "logger.h"

namespace zxcln {

namespace {

// Locale 1024: the user default locale, as every event is fired.
const LCID kEventLocale = LOCALE_USER_DEFAULT;

void Clear(VARIANT* variants, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        VariantClear(&variants[i]);
}

// Fills variants[0..count) from args, the last argument first. Texts are
// copied; false when a copy fails (everything built is cleared then).
bool Build(const EventArg* args, size_t count, VARIANT* variants)
{
    // Every slot is initialised before any is filled, so Clear can run over the whole array when a
    // copy fails halfway.
    for (size_t i = 0; i < count; ++i)
        VariantInit(&variants[i]);
    for (size_t k = 0; k < count; ++k) {
        const EventArg& arg = args[k];
        // IDispatch expects the arguments in reverse: with count 3, args[0] lands in variants[2]
        // and args[2] in variants[0].
        VARIANT& v = variants[count - 1 - k];
        switch (arg.type) {
        case VT_BSTR:
            V_VT(&v) = VT_BSTR;
            V_BSTR(&v) = arg.text ? SysAllocStringLen(arg.text, SysStringLen(arg.text)) : nullptr;
            if (arg.text && !V_BSTR(&v)) {
                Clear(variants, count);
                return false;
            }
            break;
        case VT_DATE:
            V_VT(&v) = VT_DATE;
            V_DATE(&v) = arg.number;
            break;
        case VT_R8:
            V_VT(&v) = VT_R8;
            V_R8(&v) = arg.number;
            break;
        case VT_I4:
            V_VT(&v) = VT_I4;
            V_I4(&v) = arg.integer;
            break;
        case VT_I1:
            V_VT(&v) = VT_I1;
            V_I1(&v) = static_cast<CHAR>(arg.byte);
            break;
        default:
            break;
        }
    }
    return true;
}

}  // namespace

HRESULT FireEvent(const comkit::ConnectionPoint& point, const EventSpec& spec, const EventArg* args, size_t count)
{
    // Guards the fixed-size variants array below.
    if (count > kMaxEventArgs)
        return E_INVALIDARG;
    const size_t slots = point.SlotCount();
    if (slots == 0 && spec.noListeners)
        Utils::Log(Utils::LOG_ERROR, "%s", spec.noListeners);
    for (size_t slot = 0; slot < slots; ++slot) {
        const comkit::ComPtr<IUnknown> sink = point.SinkAt(slot);
        if (!sink)
            continue;
        // Stored as the sink's answer for the dispinterface id: an IDispatch.
        IDispatch* dispatch = static_cast<IDispatch*>(sink.get());
        VARIANT variants[kMaxEventArgs];
        // Sinks served before a failed copy have already received the event.
        if (!Build(args, count, variants))
            return E_OUTOFMEMORY;
        DISPPARAMS params = {count ? variants : nullptr, nullptr, static_cast<UINT>(count), 0};
        const HRESULT hr =
            dispatch->Invoke(spec.dispid, IID_NULL, kEventLocale, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
        Clear(variants, count);
        if (spec.onResult)
            spec.onResult(hr, args);
    }
    return S_OK;
}

double DaysBeforeExpiry(DATE expiryDate, DATE now)
{
    // Past dates are raised to 0.0, so -1.0 can only mean a missing expiry. With now at 45000.25,
    // an expiry of 45002.0 gives 1.75 and one of 44999.0 gives 0.0.
    if (expiryDate == 0.0)
        return -1.0;
    const double days = expiryDate - now;
    return days < 0.0 ? 0.0 : days;
}

DATE CurrentUtcDate()
{
    SYSTEMTIME utc;
    GetSystemTime(&utc);
    // Drops the milliseconds.
    DATE now = 0.0;
    SystemTimeToVariantTime(&utc, &now);
    return now;
}

}  // namespace zxcln
