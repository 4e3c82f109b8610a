/*
 * Copies values between dialog controls and variables in the direction fixed by save. Int reads
 * through Text and ParseInt, and both Int and IntRange report bad input through Fail. Fail records
 * the control id in failedControl, which turns the later exchange calls into no-ops, so a control
 * id must not be 0.
 */
#include "data_exchange.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <vector>

namespace WinUi {

DataExchange::DataExchange(HWND dialog, bool save) : dialog(dialog), save(save) {}

void DataExchange::Text(int control, std::string& value) {
  if (Failed()) return;
  HWND item = GetDlgItem(dialog, control);
  if (!save) {
    SetWindowTextA(item, value.c_str());
    return;
  }
  // The reported length excludes the terminator, hence the extra element; an empty control still
  // gets a one-byte buffer.
  std::vector<char> text(size_t(GetWindowTextLengthA(item)) + 1, '\0');
  GetWindowTextA(item, text.data(), int(text.size()));
  value = text.data();
}

void DataExchange::Int(int control, int& value) {
  if (Failed()) return;
  if (!save) {
    SetDlgItemInt(dialog, control, UINT(value), TRUE);
    return;
  }
  std::string text;
  Text(control, text);
  // Parsing into a local keeps the caller's value unchanged when the text is rejected.
  int parsed = 0;
  if (!ParseInt(text, parsed)) {
    Fail(control, "Enter a whole number.");
    return;
  }
  value = parsed;
}

void DataExchange::IntRange(int control, int value, int low, int high) {
  if (Failed() || !save || (value >= low && value <= high)) return;
  char warning[96];
  std::snprintf(warning, sizeof warning, "Enter a whole number from %d to %d.", low, high);
  Fail(control, warning);
}

void DataExchange::Check(int control, int& value) {
  if (Failed()) return;
  if (!save) {
    CheckDlgButton(dialog, control, value == 1 ? BST_CHECKED : BST_UNCHECKED);
    return;
  }
  value = IsDlgButtonChecked(dialog, control) == BST_CHECKED ? 1 : 0;
}

void DataExchange::Fail(int control, const std::string& warning) {
  failedControl = control;
  MessageBoxA(dialog, warning.c_str(), nullptr, MB_OK | MB_ICONEXCLAMATION);
  HWND item = GetDlgItem(dialog, control);
  SetFocus(item);
  // Selects the whole text, so typing replaces the rejected entry.
  SendMessageA(item, EM_SETSEL, 0, -1);
}

bool ParseInt(const std::string& text, int& value) {
  size_t i = 0, end = text.size();
  while (i < end && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  while (end > i && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  bool negative = false;
  if (i < end && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == end) return false;
  long long n = 0;
  for (; i < end; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    n = n * 10 + (text[i] - '0');
    // Stops long before n could overflow. It allows 2147483648, one above INT_MAX, because
    // "-2147483648" is valid; without the minus sign, that number fails the final range check.
    if (n > 1LL + INT_MAX) return false;
  }
  if (negative) n = -n;
  if (n < INT_MIN || n > INT_MAX) return false;
  value = int(n);
  return true;
}

}  // namespace WinUi
