// The records of zarnocom2.idl cross processes inside sink calls, and the
// client library and the plug-in read them by these offsets: a change of
// size or offset breaks every peer, so the 32-bit build refuses it here.
#include <cstddef>

#include "zarnocom2.h"

// The #type in the message turns the macro argument into text, so a failed build names the record,
// as in "ZxTick size". These checks exist only at compile time and add nothing to the binary.
#define ZX_CHECK_SIZE(type, size) static_assert(sizeof(type) == (size), #type " size")
#define ZX_CHECK_OFFSET(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

#if defined(_WIN32) && !defined(_WIN64)

// Six 8-byte slots make 48 bytes. The field action starts at 32 and open_int at 40, so whatever
// action leaves of its slot is padding that peers must skip too.
ZX_CHECK_SIZE(ZxTick, 48);
ZX_CHECK_OFFSET(ZxTick, datetime, 0);
ZX_CHECK_OFFSET(ZxTick, price, 8);
ZX_CHECK_OFFSET(ZxTick, volume, 16);
ZX_CHECK_OFFSET(ZxTick, tradeno, 24);
ZX_CHECK_OFFSET(ZxTick, action, 32);
ZX_CHECK_OFFSET(ZxTick, open_int, 40);

// The named fields are anchors: open at 8 and last at 40 leave 32 bytes for what lies between, so
// a field inserted there moves last and fails the build.
ZX_CHECK_SIZE(ZxQuote, 136);
ZX_CHECK_OFFSET(ZxQuote, datetime, 0);
ZX_CHECK_OFFSET(ZxQuote, open, 8);
ZX_CHECK_OFFSET(ZxQuote, last, 40);
ZX_CHECK_OFFSET(ZxQuote, bid, 64);
ZX_CHECK_OFFSET(ZxQuote, open_int, 96);
ZX_CHECK_OFFSET(ZxQuote, go_base_backed, 128);

// The tail after go_base_backed starts at 136, exactly the size of ZxQuote, and five 8-byte slots
// from there give 136 + 40 = 176.
ZX_CHECK_SIZE(ZxQuote2, 176);
ZX_CHECK_OFFSET(ZxQuote2, go_base_backed, 128);
ZX_CHECK_OFFSET(ZxQuote2, high_limit, 136);
ZX_CHECK_OFFSET(ZxQuote2, low_limit, 144);
ZX_CHECK_OFFSET(ZxQuote2, trading_status, 152);
ZX_CHECK_OFFSET(ZxQuote2, volat, 160);
ZX_CHECK_OFFSET(ZxQuote2, theor_price, 168);

ZX_CHECK_SIZE(ZxBidAsk, 16);
ZX_CHECK_OFFSET(ZxBidAsk, volume, 8);

ZX_CHECK_SIZE(ZxBar, 56);
ZX_CHECK_OFFSET(ZxBar, open, 8);
ZX_CHECK_OFFSET(ZxBar, open_int, 48);

// Fields up to sec_exch_name are 4 bytes apart, the width of a 32-bit pointer. The pair decimals
// and lot_size shares one 8-byte slot, so punkt lands on 40 without a gap.
ZX_CHECK_SIZE(ZxSymbol, 64);
ZX_CHECK_OFFSET(ZxSymbol, short_name, 4);
ZX_CHECK_OFFSET(ZxSymbol, long_name, 8);
ZX_CHECK_OFFSET(ZxSymbol, type, 12);
ZX_CHECK_OFFSET(ZxSymbol, sec_ext_id, 16);
ZX_CHECK_OFFSET(ZxSymbol, sec_exch_name, 20);
ZX_CHECK_OFFSET(ZxSymbol, expiry_date, 24);
ZX_CHECK_OFFSET(ZxSymbol, decimals, 32);
ZX_CHECK_OFFSET(ZxSymbol, lot_size, 36);
ZX_CHECK_OFFSET(ZxSymbol, punkt, 40);
ZX_CHECK_OFFSET(ZxSymbol, step, 48);
ZX_CHECK_OFFSET(ZxSymbol, strike, 56);

ZX_CHECK_SIZE(ZxPortfolioEntry, 12);
ZX_CHECK_OFFSET(ZxPortfolioEntry, exchange, 4);
ZX_CHECK_OFFSET(ZxPortfolioEntry, status, 8);
// Offset 8 and size 12 would hold for a 4-byte status as well, so its width needs a check of its
// own. The null pointer is never followed, because sizeof does not evaluate its operand.
static_assert(sizeof(((ZxPortfolioEntry*)0)->status) == 1, "ZxPortfolioEntry.status is one byte");

// The 4-byte fields from status_mask to portfolio run from 72 to 92, and alignment to 8 rounds the
// record up to 96.
ZX_CHECK_SIZE(ZxOrder, 96);
ZX_CHECK_OFFSET(ZxOrder, action, 4);
ZX_CHECK_OFFSET(ZxOrder, type, 8);
ZX_CHECK_OFFSET(ZxOrder, validity, 12);
ZX_CHECK_OFFSET(ZxOrder, price, 16);
ZX_CHECK_OFFSET(ZxOrder, amount, 24);
ZX_CHECK_OFFSET(ZxOrder, stop, 32);
ZX_CHECK_OFFSET(ZxOrder, filled, 40);
ZX_CHECK_OFFSET(ZxOrder, datetime, 48);
ZX_CHECK_OFFSET(ZxOrder, orderid, 56);
ZX_CHECK_OFFSET(ZxOrder, orderno, 64);
ZX_CHECK_OFFSET(ZxOrder, status_mask, 72);
ZX_CHECK_OFFSET(ZxOrder, cookie, 76);
ZX_CHECK_OFFSET(ZxOrder, reserved, 80);
ZX_CHECK_OFFSET(ZxOrder, symbol, 84);
ZX_CHECK_OFFSET(ZxOrder, portfolio, 88);

ZX_CHECK_SIZE(ZxMyTrade, 56);
ZX_CHECK_OFFSET(ZxMyTrade, price, 8);
ZX_CHECK_OFFSET(ZxMyTrade, volume, 16);
ZX_CHECK_OFFSET(ZxMyTrade, tradeno, 24);
ZX_CHECK_OFFSET(ZxMyTrade, buysell, 32);
ZX_CHECK_OFFSET(ZxMyTrade, orderno, 40);
ZX_CHECK_OFFSET(ZxMyTrade, symbol, 48);
ZX_CHECK_OFFSET(ZxMyTrade, portfolio, 52);

ZX_CHECK_SIZE(ZxClosePos, 56);
ZX_CHECK_OFFSET(ZxClosePos, symbol, 4);
ZX_CHECK_OFFSET(ZxClosePos, amount, 8);
ZX_CHECK_OFFSET(ZxClosePos, price_buy, 16);
ZX_CHECK_OFFSET(ZxClosePos, price_sell, 24);
ZX_CHECK_OFFSET(ZxClosePos, postime, 32);
ZX_CHECK_OFFSET(ZxClosePos, order_open, 40);
ZX_CHECK_OFFSET(ZxClosePos, order_close, 48);

ZX_CHECK_SIZE(ZxOpenPos, 32);
ZX_CHECK_OFFSET(ZxOpenPos, symbol, 4);
ZX_CHECK_OFFSET(ZxOpenPos, avprice, 8);
ZX_CHECK_OFFSET(ZxOpenPos, amount, 16);
ZX_CHECK_OFFSET(ZxOpenPos, planned, 24);

// Codes that records and arguments carry as LONGs.
static_assert(ZxOrder_State_ContragentReject == -1 && ZxOrder_State_SystemCancel == 9, "state codes");
static_assert(ZxBarInterval_Year == 13 && ZxPortfolioStatus_OrderNotSigned == 6, "codes");

#endif
