// The text of an HRESULT as the programs here write it into their logs.
#ifndef ZX_COMKIT_HRESULT_MESSAGE_H
#define ZX_COMKIT_HRESULT_MESSAGE_H

#include <windows.h>

#include <cstddef>
#include <string>

namespace comkit {

// The system's message for hr (FormatMessage, user-default language, its
// trailing line break cut off); without one "IDispatch error #<n>" for a
// code of the interface-defined dispatch range (n = hr - 0x80040200), else
// "Unknown error 0x<hr in hex>". Cut to fit text[size].
void HresultMessage(HRESULT hr, char* text, size_t size);

// The same as a string.
std::string HresultMessage(HRESULT hr);

}  // namespace comkit

#endif
