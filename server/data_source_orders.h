// CZxDataSource's order commands: how the trading server's answer to a
// placement, move or cancel becomes the one call on the client's result
// sink, IZxResult::SetResult or IZxResult2::SetResult2.
//
// Every callback runs on the main thread with the sink as its user value,
// holding the one reference the order method took; it calls the sink once
// and releases it (a null sink: nothing).
#ifndef ZX_SERVER_DATA_SOURCE_ORDERS_H
#define ZX_SERVER_DATA_SOURCE_ORDERS_H

#include <objbase.h>

#include <cstdint>
#include <string>

#include "zxdatman.h"

// The narrow form of a client's portfolio or symbol in the ANSI code page.
// False when the text holds a NUL or a character the code page lacks: its
// text up to the NUL, or with the character replaced or "best fitted",
// would name another portfolio or security (and one that became empty
// would turn the cancel of one order into a cancel of all).
bool NarrowName(BSTR text, std::string* out);

// True when the reply is one of the trading server's texts for a command
// carried out: "Операция выполнена успешно" or "Заявка будет снята",
// compared as their Windows-1251 bytes.
bool IsSuccessReply(const char* reply);

// The outcome of a command. An order number the server gave a new order
// (placedNumber, 0 when none) means the order exists, whatever text came
// with it: reporting it as failed would make a robot place it again.
// Otherwise a reply text decides by IsSuccessReply, and without one the
// status (success when not negative).
bool CommandSucceeded(int status, const char* reply, int64_t placedNumber);

// IZxResult sinks. set_result: a cancel of one order or a move (the order
// number is the caller's, not a sign of success); set_result_placed: an
// order placed through IZxDataSource (the order number is the server's);
// set_result_short: the cancel of every order of a portfolio.
void set_result(void* user, zx_dm_connection* dm, int status, const char* portfolio, const char* exchange,
                const char* security, int64_t orderno, const char* reply, int cookie);
void set_result_placed(void* user, zx_dm_connection* dm, int status, const char* portfolio,
                       const char* exchange, const char* security, int64_t orderno, const char* reply,
                       int cookie);
void set_result_short(void* user, zx_dm_connection* dm, int status, const char* portfolio,
                      const char* exchange, const char* security, const char* reply);

// IZxResult2 sinks: an order placed through IZxDataSource2 (the cookie
// comes back as given, the order number as decimal text, "0" when none),
// and the cancel of every order of the user.
void set_result2(void* user, zx_dm_connection* dm, int status, const char* portfolio, const char* exchange,
                 const char* security, int64_t orderno, const char* reply, int cookie);

#endif
