/*
 * Converts between order number texts and signed 64-bit numbers.
 */
#include "order_id.h"

#include <oleauto.h>

#include <string>

namespace zxcln {

bool ReadWholeOrderId(BSTR text, LONGLONG* number)
{
    const UINT length = text ? SysStringLen(text) : 0;
    if (length == 0)
        return false;
    const ULONGLONG limit = 0x7FFFFFFFFFFFFFFFull;
    ULONGLONG value = 0;
    for (UINT i = 0; i < length; ++i) {
        const wchar_t c = text[i];
        if (c < L'0' || c > L'9')
            return false;
        const ULONGLONG digit = static_cast<ULONGLONG>(c - L'0');
        // Tests before multiplying, so value cannot overflow: after 922337203685477580, a digit 7
        // passes and reaches the limit exactly, while 8 lowers the quotient to 922337203685477579
        // and the text is refused.
        if (value > (limit - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *number = static_cast<LONGLONG>(value);
    return true;
}

comkit::Bstr NumberText(LONGLONG number)
{
    return comkit::Bstr(std::to_wstring(number).c_str());
}

}  // namespace zxcln
