/*
 * Turns a text into a form that only the system's data protection can open again, and back.
 * ProtectForUser encrypts and then encodes as Base64; UnprotectForUser decodes and then decrypts,
 * and reports failure at either step. Both forbid system prompts, so a call that would need one
 * fails instead.
 */
#include "protected_text.h"

#include <windows.h>
#include <wincrypt.h>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(const std::string& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  // Three bytes become four characters. A last group of one byte, 0x41, gives 0x410000, whose
  // first two sextets are both 16: "QQ==".
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k)
      group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k)
      out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

bool Base64Decode(const std::string& text, std::string& bytes) {
  if (text.size() % 4 != 0) return false;
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    size_t pad = 0;
    // Padding counts only at the end of the last group; a '=' elsewhere reaches Sextet, gives -1
    // and refuses the text.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      int v = k < 4 - pad ? Sextet(text[i + k]) : 0;
      if (v < 0) return false;
      group = (group << 6) | uint32_t(v);
    }
    for (size_t k = 0; k < 3 - pad; ++k) out += char((group >> (16 - 8 * k)) & 0xFF);
  }
  // The result is handed over only after the whole text has decoded, so a refusal leaves bytes
  // unchanged.
  bytes.swap(out);
  return true;
}

std::string ProtectForUser(const std::string& text) {
  DATA_BLOB in = {DWORD(text.size()), reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
  DATA_BLOB out = {0, nullptr};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return std::string();
  std::string stored = Base64Encode(std::string(reinterpret_cast<char*>(out.pbData), out.cbData));
  // The system allocated this buffer and the caller must free it, after the copy is taken.
  LocalFree(out.pbData);
  return stored;
}

bool UnprotectForUser(const std::string& stored, std::string& text) {
  std::string bytes;
  if (stored.empty() || !Base64Decode(stored, bytes)) return false;
  DATA_BLOB in = {DWORD(bytes.size()), reinterpret_cast<BYTE*>(&bytes[0])};
  DATA_BLOB out = {0, nullptr};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return false;
  text.assign(reinterpret_cast<char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return true;
}
