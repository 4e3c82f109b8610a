// Order and trade number texts: those that the user's program hands to
// CancelOrder and MoveOrder, and those that the events carry. Client
// library; no calls into the system beyond the BSTR functions.
#ifndef ZX_CLIENT_ORDER_ID_H
#define ZX_CLIENT_ORDER_ID_H

#include <windows.h>
#include <wtypes.h>

#include "bstr.h"

namespace zxcln {

// True when text is a whole decimal number, nothing but the digits 0 to 9
// over its full length (no blank, sign or trailing character, at least one
// digit), of a value a signed 64-bit order number holds; *number is then
// that value. A text read only in part would cancel or move another order
// than the one the user meant, so anything else is refused (false, *number
// untouched). A null text is refused.
bool ReadWholeOrderId(BSTR text, LONGLONG* number);

// An order or trade number as the events carry it: plain decimal text.
// Failed() when out of memory; may throw std::bad_alloc.
comkit::Bstr NumberText(LONGLONG number);

}  // namespace zxcln

#endif
