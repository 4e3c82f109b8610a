// Order id texts that the user's program hands to CancelOrder and MoveOrder.
// Client library; pure, no calls into the system beyond the BSTR length.
#ifndef ZX_CLIENT_ORDER_ID_H
#define ZX_CLIENT_ORDER_ID_H

#include <windows.h>
#include <wtypes.h>

namespace zxcln {

// True when text is a whole decimal number, nothing but the digits 0 to 9
// over its full length (no blank, sign or trailing character, at least one
// digit), of a value a signed 64-bit order number holds; *number is then
// that value. A text read only in part would cancel or move another order
// than the one the user meant, so anything else is refused (false, *number
// untouched). A null text is refused.
bool ReadWholeOrderId(BSTR text, LONGLONG* number);

}  // namespace zxcln

#endif
