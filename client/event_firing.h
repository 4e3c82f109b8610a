// Delivery of one event of _IZxClient to every advised sink through
// IDispatch::Invoke: the machinery under Proxy_IZxClient
// (proxy_izxclient.h). Client library, shared by every firing operation.
#ifndef ZX_CLIENT_EVENT_FIRING_H
#define ZX_CLIENT_EVENT_FIRING_H

#include <windows.h>
#include <oaidl.h>

#include <cstddef>

#include "connection_point.h"

namespace zxcln {

// One argument of an event, in the VARIANT type it is passed as.
struct EventArg {
    VARTYPE type;  // VT_BSTR, VT_DATE, VT_R8, VT_I4 or VT_I1
    union {
        BSTR text;  // the caller's text; every sink gets a copy (null stays null)
        double number;
        LONG integer;
        signed char byte;
    };
};

inline EventArg Text(BSTR value)
{
    EventArg arg{VT_BSTR, {}};
    arg.text = value;
    return arg;
}
inline EventArg Date(DATE value)
{
    EventArg arg{VT_DATE, {}};
    arg.number = value;
    return arg;
}
inline EventArg Real(double value)
{
    EventArg arg{VT_R8, {}};
    arg.number = value;
    return arg;
}
inline EventArg Long(LONG value)
{
    EventArg arg{VT_I4, {}};
    arg.integer = value;
    return arg;
}
inline EventArg Byte(signed char value)
{
    EventArg arg{VT_I1, {}};
    arg.byte = value;
    return arg;
}

// The most arguments an event has (UpdateQuote).
const size_t kMaxEventArgs = 23;

// How one event is delivered: its dispid, what is done with each sink's
// Invoke result (null: nothing; called with the event's arguments in
// declaration order), and the ERROR line written when no slot exists at all
// (null: none).
struct EventSpec {
    DISPID dispid;
    void (*onResult)(HRESULT hr, const EventArg* args);
    const char* noListeners;
};

// Calls Invoke(dispid, IID_NULL, 1024, DISPATCH_METHOD) on the sink of each
// slot of point, in slot order: the slot count is read once, each slot is
// looked up afresh (a sink unadvised meanwhile is passed over), and each
// sink is held for its call. args are in declaration order (count at most
// kMaxEventArgs); the parameter block holds them last first, texts copied
// for each sink. Returns S_OK, or E_OUTOFMEMORY when a text could not be
// copied: the firing then ends at once.
HRESULT FireEvent(const comkit::ConnectionPoint& point, const EventSpec& spec, const EventArg* args, size_t count);

// The days_before_expiry that AddSymbol passes: -1.0 for an expiry_date of
// exactly 0.0, else expiry_date - now in days, but not below 0.0.
double DaysBeforeExpiry(DATE expiryDate, DATE now);
// The current UTC time as an OLE date in whole seconds.
DATE CurrentUtcDate();

}  // namespace zxcln

#endif
