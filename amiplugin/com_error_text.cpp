/*
 * Turns an HRESULT into readable text by asking the system first and formatting the number itself
 * when that yields nothing.
 */
#include "com_error_text.h"

#include <cstdio>

#include "text_convert.h"

std::wstring ComErrorText(HRESULT hr) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message;
  // Copied before LocalFree, because the system allocated this buffer for the caller to release.
  if (length && text) message.assign(text, length);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r'))
    message.pop_back();
  if (!message.empty()) return message;
  wchar_t fallback[64];
  const unsigned code = static_cast<unsigned>(hr);
  // Compared as unsigned, since a failing HRESULT is negative. 0x80040205 gives 0x0205 - 512, so
  // error #5.
  if (code >= 0x80040201u && code <= 0x8004FFFFu)
    std::swprintf(fallback, 64, L"IDispatch error #%u", (code & 0xFFFF) - 512);
  else
    std::swprintf(fallback, 64, L"Unknown error 0x%0lX", static_cast<unsigned long>(code));
  return fallback;
}

std::string ComErrorTextAnsi(HRESULT hr) {
  return Utils::ToNarrow(ComErrorText(hr));
}
