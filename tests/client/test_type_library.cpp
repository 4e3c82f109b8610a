// The built type library ZxClientLib, read back through ITypeLib/ITypeInfo as
// a script engine or VBA reads it: ids, names, dispids, vtable order,
// automation types, directions, help strings, enumerations and the coclass.
// The expected entries are written as the interfaces are documented to
// their users, one line per method or event.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <map>
#include <string>
#include <vector>

#include "bstr.h"
#include "com_ptr.h"
#include "zxclient.h"

using comkit::Bstr;
using comkit::ComPtr;

namespace {

// Runs once around the whole test program, so every test loads and reads the library in the same
// single-threaded apartment. gtest calls SetUp before the first test and TearDown after the last.
struct ComApartment : ::testing::Environment {
    void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override { CoUninitialize(); }
};
// Registration has to happen before RUN_ALL_TESTS, and initialising this namespace-scope variable
// achieves that without a main of our own. gtest takes ownership of the environment and deletes
// it, so nothing here may.
const auto* const theApartment = ::testing::AddGlobalTestEnvironment(new ComApartment);

// Works on a copy, so the caller still owns the BSTR and has to free it, as Members and the
// enumeration test do.
std::string Narrow(BSTR text)
{
    return Bstr::Copy(text).ToNarrow();
}

// "BSTR", "I4", "INT", "ZxOrder_Action" (a user-defined type by name),
// "BOOL*" (a pointer).
std::string TypeText(ITypeInfo* info, const TYPEDESC& type)
{
    // vt also decides which union field of the TYPEDESC is valid: lptdesc for VT_PTR, hreftype for
    // VT_USERDEFINED, neither for the plain types. VT_I4 and VT_INT get separate texts although
    // both are 32 bits wide, because the library records them as different types and the tables
    // tell them apart.
    switch (type.vt) {
    case VT_BSTR: return "BSTR";
    case VT_DATE: return "DATE";
    case VT_R8: return "R8";
    case VT_I4: return "I4";
    case VT_I2: return "I2";
    case VT_INT: return "INT";
    case VT_BOOL: return "BOOL";
    case VT_HRESULT: return "HRESULT";
    case VT_VOID: return "VOID";
    // Recurses into the pointed-to type and appends the star on the way back: VT_PTR to VT_BSTR
    // gives "BSTR*", and a second level of pointer would give a second star.
    case VT_PTR: return TypeText(info, *type.lptdesc) + "*";
    case VT_USERDEFINED: {
        ComPtr<ITypeInfo> ref;
        // An hreftype has meaning only within the type info it was read from, which is why info is
        // passed down through the recursion.
        if (FAILED(info->GetRefTypeInfo(type.hreftype, ref.put())))
            return "?userdefined";
        Bstr name;
        ref->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr);
        return name.ToNarrow();
    }
    // An unlisted type yields a text that matches no table row, so the failing comparison shows
    // its number; VT_UI4, for example, would read "?vt19".
    default: return "?vt" + std::to_string(type.vt);
    }
}

// The words come in a fixed order, each with a trailing space, so the result can be put straight
// before the type. FOUT with FRETVAL gives "out retval ", and a parameter with no flags gives an
// empty string, hence rows such as "BSTR symbol, DATE from, INT count".
std::string DirectionText(USHORT flags)
{
    std::string text;
    if (flags & PARAMFLAG_FIN)
        text += "in ";
    if (flags & PARAMFLAG_FOUT)
        text += "out ";
    if (flags & PARAMFLAG_FRETVAL)
        text += "retval ";
    return text;
}

struct Member {
    std::string name;
    MEMBERID dispid;
    std::string params;  // "in BSTR symbol, in I4 count"
    std::string help;
    // Copied by plain assignment before the original is released, so pointers inside it, such as
    // lprgelemdescParam, dangle once Members returns. Anything needed from behind them must be
    // turned into text first, as params and returns are.
    FUNCDESC desc;       // the scalar fields only
    std::string returns;
};

// Every function of a type, in declaration (vtable) order.
std::vector<Member> Members(ITypeInfo* info)
{
    // An unreadable type gives an empty list and an unreadable function is left out. Callers
    // notice either one by comparing the size with their table before they index.
    std::vector<Member> members;
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr)))
        return members;
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* func = nullptr;
        if (FAILED(info->GetFuncDesc(i, &func)))
            continue;
        Member member;
        member.dispid = func->memid;
        member.desc = *func;
        member.returns = TypeText(info, func->elemdescFunc.tdesc);
        // GetNames puts the method name first and the parameter names after it, hence one slot
        // more than cParams. The vector starts out as null pointers.
        std::vector<BSTR> names(func->cParams + 1);
        UINT count = 0;
        // Names are looked up by member id, not by index. The call may deliver fewer names than
        // there are slots, so count, not names.size(), bounds every later read; it stays 0 if the
        // call fails.
        info->GetNames(func->memid, names.data(), static_cast<UINT>(names.size()), &count);
        member.name = count ? Narrow(names[0]) : "";
        for (SHORT p = 0; p < func->cParams; ++p) {
            const ELEMDESC& param = func->lprgelemdescParam[p];
            if (p)
                member.params += ", ";
            // Parameter p has its name at p + 1, because slot 0 holds the method. For GetBars with
            // p = 1 this appends "in " + "ZxBarInterval" + " " + "interval" after the ", " added
            // above. A parameter without a name is shown as "?".
            member.params += DirectionText(param.paramdesc.wParamFlags) + TypeText(info, param.tdesc) + " " +
                             (static_cast<UINT>(p + 1) < count ? Narrow(names[p + 1]) : "?");
        }
        // The strings from GetNames belong to the caller. Only the first count slots were filled,
        // and they are freed after their last use in params.
        for (UINT n = 0; n < count; ++n)
            SysFreeString(names[n]);
        Bstr help;
        info->GetDocumentation(func->memid, nullptr, help.put(), nullptr, nullptr);
        member.help = help.ToNarrow();
        // Must come after the parameter loop, since param refers to memory owned by func. The
        // Member keeps no live use of it beyond the scalar copy.
        info->ReleaseFuncDesc(func);
        members.push_back(member);
    }
    // Held until here because the loop condition reads attr->cFuncs on each pass.
    info->ReleaseTypeAttr(attr);
    return members;
}

// One table row. params has to match the text built by Members character for character, including
// the ", " separators and the spaces after direction words.
struct Expected {
    const char* name;
    MEMBERID dispid;
    const char* params;
};

// Row order matters: the test derives the vtable slot from the row index, so a row may not be
// moved or inserted without the interface changing likewise. Dispids have gaps and are independent
// of the slot: ListenPortfolio is row 7 with dispid 9, and sits in slot 7 + 7 = 14.
const Expected kServerMethods[] = {
    {"ListenQuotes", 1, "in BSTR symbol"},
    {"CancelQuotes", 2, "in BSTR symbol"},
    {"ListenBidAsks", 3, "in BSTR symbol"},
    {"CancelBidAsks", 4, "in BSTR symbol"},
    {"ListenTicks", 5, "in BSTR symbol"},
    {"CancelTicks", 6, "in BSTR symbol"},
    {"GetBars", 7, "in BSTR symbol, in ZxBarInterval interval, in DATE since, in I4 count"},
    {"ListenPortfolio", 9, "in BSTR portfolio"},
    {"CancelPortfolio", 10, "in BSTR portfolio"},
    {"PlaceOrder", 11,
     "in BSTR portfolio, in BSTR symbol, in ZxOrder_Action action, in ZxOrder_Type type, "
     "in ZxOrder_Validity validity, in R8 price, in R8 amount, in R8 stop, in I4 cookie"},
    {"CancelOrder", 12, "in BSTR portfolio, in BSTR symbol, in BSTR orderid"},
    {"MoveOrder", 14, "in BSTR portfolio, in BSTR orderid, in R8 targetPrice"},
    {"GetSymbols", 20, ""},
    {"IsConnected", 100, "out retval BOOL* result"},
    {"connect", 110, "in BSTR ip, in I2 port, in BSTR login, in BSTR password"},
    {"disconnect", 111, ""},
    {"GetPrortfolioList", 112, ""},
    {"CancelAllOrders", 114, ""},
    {"GetMyOrders", 116, "in INT onlyActive, in BSTR portfolio"},
    {"GetMyTrades", 117, "in BSTR portfolio"},
    {"GetMyClosePos", 119, "in BSTR portfolio"},
    {"GetTrades", 120, "BSTR symbol, DATE from, INT count"},
    {"ConfigureClient", 121, "in BSTR paramsSet"},
    {"ConfigureServer", 122, "in BSTR paramsSet"},
};

// The "out retval" parameters appear in this form on the vtable face, where the function itself
// returns HRESULT. The four-part version methods have plain "out" parameters and no retval.
const Expected kVersionMethods[] = {
    {"GetServerVersionString", 1, "out retval BSTR* zxversion"},
    {"GetServerVersion", 2, "out INT* major, out INT* minor, out INT* build, out INT* rev"},
    {"GetZxClientVersionString", 3, "out retval BSTR* zxversion"},
    {"GetZxClientVersion", 4, "out INT* major, out INT* minor, out INT* build, out INT* rev"},
};

// Listed in declaration order, which is not dispid order: AddTickHistory (15) stands between
// AddTick (5) and AddBar (6). The comparison goes by position, so sorting the rows would break it.
// The last four events have no direction words because their parameters carry no flags.
const Expected kEvents[] = {
    {"Connected", 1, ""},
    {"Disconnected", 2, "in BSTR reason"},
    {"UpdateQuote", 3,
     "in BSTR symbol, in DATE datetime, in R8 open, in R8 high, in R8 low, in R8 close, in R8 last, "
     "in R8 volume, in R8 size, in R8 bid, in R8 ask, in R8 bidsize, in R8 asksize, in R8 open_int, "
     "in R8 go_buy, in R8 go_sell, in R8 go_base, in R8 go_base_backed, in R8 high_limit, "
     "in R8 low_limit, in I4 trading_status, in R8 volat, in R8 theor_price"},
    {"UpdateBidAsk", 4, "in BSTR symbol, in I4 row, in I4 nrows, in R8 bid, in R8 bidsize, in R8 ask, in R8 asksize"},
    {"AddTick", 5, "in BSTR symbol, in DATE datetime, in R8 price, in R8 volume, in BSTR tradeno, "
                   "in ZxOrder_Action action"},
    {"AddTickHistory", 15, "in I4 row, in I4 nrows, in BSTR symbol, in DATE datetime, in R8 price, "
                           "in R8 volume, in BSTR tradeno, in ZxOrder_Action action"},
    {"AddBar", 6, "in I4 row, in I4 nrows, in BSTR symbol, in ZxBarInterval interval, in DATE datetime, "
                  "in R8 open, in R8 high, in R8 low, in R8 close, in R8 volume, in R8 open_int"},
    {"SetPortfolio", 7, "in BSTR portfolio, in R8 cash, in R8 leverage, in R8 comission, in R8 saldo"},
    {"AddTrade", 8, "in BSTR portfolio, in BSTR symbol, in BSTR orderid, in R8 price, in R8 amount, "
                    "in DATE datetime, in BSTR tradeno"},
    {"UpdateOrder", 9,
     "in BSTR portfolio, in BSTR symbol, in ZxOrder_State state, in ZxOrder_Action action, "
     "in ZxOrder_Type type, in ZxOrder_Validity validity, in R8 price, in R8 amount, in R8 stop, "
     "in R8 filled, in DATE datetime, in BSTR orderid, in BSTR orderno, in I4 status_mask, in I4 cookie"},
    {"UpdatePosition", 10, "in BSTR portfolio, in BSTR symbol, in R8 avprice, in R8 amount, in R8 planned"},
    {"AddSymbol", 20,
     "in I4 row, in I4 nrows, in BSTR symbol, in BSTR short_name, in BSTR long_name, in BSTR type, "
     "in I4 decimals, in I4 lot_size, in R8 punkt, in R8 step, in BSTR sec_ext_id, in BSTR sec_exch_name, "
     "in DATE expiry_date, in R8 days_before_expiry, in R8 strike"},
    {"OrderSucceeded", 30, "in I4 cookie, in BSTR orderid"},
    {"OrderFailed", 31, "in I4 cookie, in BSTR orderid, in BSTR reason"},
    {"AddPortfolio", 32, "in I4 row, in I4 nrows, in BSTR portfolioName, in BSTR portfolioExch, "
                         "in ZxPortfolioStatus portfolioStatus"},
    {"SetMyTrade", 34, "in I4 row, in I4 nrows, in BSTR portfolio, in BSTR symbol, in DATE datetime, "
                       "in R8 price, in R8 volume, in BSTR tradeno, in ZxOrder_Action buysell, in BSTR orderno"},
    {"SetMyOrder", 35,
     "in I4 row, in I4 nrows, in BSTR portfolio, in BSTR symbol, in ZxOrder_State state, "
     "in ZxOrder_Action action, in ZxOrder_Type type, in ZxOrder_Validity validity, in R8 price, "
     "in R8 amount, in R8 stop, in R8 filled, in DATE datetime, in BSTR id, in BSTR no, in I4 cookie"},
    {"SetMyClosePos", 37, "in I4 row, in I4 nrows, in BSTR portfolio, in BSTR symbol, in R8 amount, "
                          "in R8 price_buy, in R8 price_sell, in DATE postime, in BSTR order_open, "
                          "in BSTR order_close"},
    {"OrderCancelSucceeded", 38, "BSTR orderid"},
    {"OrderCancelFailed", 39, "BSTR orderid"},
    {"OrderMoveSucceeded", 40, "BSTR orderid"},
    {"OrderMoveFailed", 41, "BSTR orderid"},
};

// Members are compared by position, so they must stand in declaration order. The value is a signed
// LONG because ZxOrder_State begins at -1.
struct ExpectedEnum {
    const char* name;
    GUID typeId;
    std::vector<std::pair<const char*, LONG>> members;
};

const ExpectedEnum kEnums[] = {
    {"ZxOrder_State",
     {0x503C1ED5, 0x7A84, 0x4526, {0xA9, 0x03, 0x0D, 0x38, 0x9D, 0x75, 0x90, 0x56}},
     {{"ZxOrder_State_ContragentReject", -1},
      {"ZxOrder_State_Submited", 0},
      {"ZxOrder_State_Pending", 1},
      {"ZxOrder_State_Open", 2},
      {"ZxOrder_State_Expired", 3},
      {"ZxOrder_State_Cancel", 4},
      {"ZxOrder_State_Filled", 5},
      {"ZxOrder_State_Partial", 6},
      {"ZxOrder_State_ContragentCancel", 7},
      {"ZxOrder_State_SystemReject", 8},
      {"ZxOrder_State_SystemCancel", 9}}},
    {"ZxOrder_Action",
     {0x0D480CF3, 0xCF69, 0x4C1B, {0xAD, 0x31, 0x29, 0x46, 0xB0, 0x67, 0x36, 0x5D}},
     {{"ZxOrder_Action_Buy", 1}, {"ZxOrder_Action_Sell", 2}, {"ZxOrder_Action_Short", 3}, {"ZxOrder_Action_Cover", 4}}},
    {"ZxOrder_Type",
     {0xB0BABC48, 0xA5F5, 0x4A98, {0xA7, 0x32, 0x47, 0x47, 0x70, 0xD6, 0x58, 0xCE}},
     {{"ZxOrder_Type_Market", 1}, {"ZxOrder_Type_Limit", 2}, {"ZxOrder_Type_Stop", 3}, {"ZxOrder_Type_StopLimit", 4}}},
    {"ZxOrder_Validity",
     {0xAB223092, 0x2552, 0x469C, {0xA3, 0xAF, 0xF4, 0xB5, 0x2E, 0x74, 0xF0, 0x51}},
     {{"ZxOrder_Validity_Day", 1}, {"ZxOrder_Validity_Gtc", 2}}},
    {"ZxBarInterval",
     {0xD65567D3, 0x6E5A, 0x4DA3, {0x8E, 0x03, 0x56, 0xAC, 0xBB, 0xCA, 0x16, 0x6C}},
     {{"ZxBarInterval_Tick", 0},
      {"ZxBarInterval_1Min", 1},
      {"ZxBarInterval_5Min", 2},
      {"ZxBarInterval_10Min", 3},
      {"ZxBarInterval_15Min", 4},
      {"ZxBarInterval_30Min", 5},
      {"ZxBarInterval_60Min", 6},
      {"ZxBarInterval_2Hour", 7},
      {"ZxBarInterval_4Hour", 8},
      {"ZxBarInterval_Day", 9},
      {"ZxBarInterval_Week", 10},
      {"ZxBarInterval_Month", 11},
      {"ZxBarInterval_Quarter", 12},
      {"ZxBarInterval_Year", 13}}},
    {"ZxPortfolioStatus",
     {0xA0C4ACF2, 0x676A, 0x4397, {0xBD, 0x6B, 0xE7, 0x52, 0x81, 0xC1, 0xED, 0x1E}},
     {{"ZxPortfolioStatus_Broker", 0},
      {"ZxPortfolioStatus_TrustedManagement", 1},
      {"ZxPortfolioStatus_ReadOnly", 2},
      {"ZxPortfolioStatus_Blocked", 3},
      {"ZxPortfolioStatus_Restricted", 4},
      {"ZxPortfolioStatus_AutoRestricted", 5},
      {"ZxPortfolioStatus_OrderNotSigned", 6}}},
};

// The ids written out as users' programs hold them (not taken from the
// generated header, which comes from the same source as the library).
const GUID kLibId = {0xAE0A53F5, 0x46EF, 0x4660, {0xA1, 0xA7, 0x2A, 0xF9, 0xF9, 0x46, 0xC6, 0xE3}};
// Both faces of a dual interface share one id, so this value serves for the lookup by GUID and
// again for the check on the vtable face.
const GUID kServerId = {0xA36A8397, 0x524F, 0x472E, {0x9C, 0x02, 0xAB, 0x66, 0x21, 0xE4, 0x65, 0xEE}};
const GUID kVersionId = {0x2246B42E, 0x8D03, 0x41B8, {0xB9, 0x4B, 0xF3, 0xBD, 0x21, 0xD4, 0xD9, 0x9D}};
const GUID kEventsId = {0x858553D8, 0x9BBB, 0x4183, {0xBB, 0x13, 0x78, 0x05, 0xA1, 0x2F, 0xEC, 0x9C}};
// Checked against the library and also against CLSID_ZxServer from the header. Comparing those two
// only with each other would miss a change made to both at once.
const GUID kClassId = {0xDEA17435, 0xB62C, 0x4F13, {0xBE, 0xC8, 0x08, 0xEB, 0xD2, 0x03, 0xB2, 0x81}};

// gtest builds a new fixture for each test, so each one loads the library afresh and no test
// depends on what another has read.
class TypeLibraryTest : public ::testing::Test {
protected:
    // REGKIND_NONE loads the file without registering it, so a test run leaves the registry alone.
    // A failed ASSERT in SetUp makes gtest skip the test body, so the bodies can use lib without
    // checking it.
    void SetUp() override { ASSERT_EQ(S_OK, LoadTypeLibEx(ZX_CLIENT_TLB, REGKIND_NONE, lib.put())); }

    // Uses EXPECT because the ASSERT macros need a function returning void. After a failed lookup
    // the result is empty, so callers must check it with ASSERT_TRUE before use.
    ComPtr<ITypeInfo> Info(const GUID& id)
    {
        ComPtr<ITypeInfo> info;
        EXPECT_EQ(S_OK, lib->GetTypeInfoOfGuid(id, info.put()));
        return info;
    }

    static std::string Help(ITypeInfo* info)
    {
        Bstr help;
        info->GetDocumentation(MEMBERID_NIL, nullptr, help.put(), nullptr, nullptr);
        return help.ToNarrow();
    }

    // Returns a copy so that callers need not pair GetTypeAttr with ReleaseTypeAttr. Only the
    // scalar fields and the GUID may be used, as pointers inside belong to the released original.
    // If the read fails everything is zero, and a comparison with an expected GUID fails.
    static TYPEATTR Attr(ITypeInfo* info)
    {
        TYPEATTR copy = {};
        TYPEATTR* attr = nullptr;
        if (SUCCEEDED(info->GetTypeAttr(&attr))) {
            copy = *attr;
            info->ReleaseTypeAttr(attr);
        }
        return copy;
    }

    // The vtable face of a dual interface (its dispatch face is what
    // GetTypeInfoOfGuid gives).
    static ComPtr<ITypeInfo> VtableFace(ITypeInfo* dispatchFace)
    {
        ComPtr<ITypeInfo> face;
        HREFTYPE ref = 0;
        // Index -1 is a special request: for a dual interface it leads from the dispatch
        // description to the matching vtable one. For an interface that is not dual the call fails
        // and the result stays empty.
        if (SUCCEEDED(dispatchFace->GetRefTypeOfImplType(-1, &ref)))
            dispatchFace->GetRefTypeInfo(ref, face.put());
        return face;
    }

    // Taking the array by reference lets the compiler deduce N, so the row count cannot drift from
    // the table.
    template <size_t N>
    static void ExpectMembers(ITypeInfo* info, const Expected (&expected)[N])
    {
        const std::vector<Member> members = Members(info);
        // Guards the indexing below. A failed ASSERT leaves only this helper, and the calling test
        // carries on with its next statement.
        ASSERT_EQ(N, members.size());
        for (size_t i = 0; i < N; ++i) {
            // Adds the expected name to each failure message in this pass; without it a wrong
            // dispid would not say which member it belongs to.
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(expected[i].name, members[i].name);
            EXPECT_EQ(expected[i].dispid, members[i].dispid);
            EXPECT_EQ(expected[i].params, members[i].params);
            EXPECT_EQ("", members[i].help) << "no method carries a help string";
        }
    }

    // Holds the reference that the test bodies work through; it goes away with the fixture after
    // each test.
    ComPtr<ITypeLib> lib;
};

TEST_F(TypeLibraryTest, LibraryIdVersionLocaleAndHelp)
{
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(S_OK, lib->GetLibAttr(&attr));
    // The written-out id is compared with the library and then with the header constant, so a
    // changed id shows up even if the library and header still agree.
    EXPECT_TRUE(IsEqualGUID(kLibId, attr->guid));
    EXPECT_TRUE(IsEqualGUID(kLibId, LIBID_ZxClientLib));
    EXPECT_EQ(1, attr->wMajorVerNum);
    EXPECT_EQ(0, attr->wMinorVerNum);
    EXPECT_EQ(0u, attr->lcid) << "language neutral";
    EXPECT_EQ(SYS_WIN32, attr->syskind);
    // The attributes must go back to the same ITypeLib that handed them out, after the last read
    // of attr.
    lib->ReleaseTLibAttr(attr);

    Bstr name, help;
    // Index -1 asks for the documentation of the library itself; indexes from 0 upwards address
    // its types.
    ASSERT_EQ(S_OK, lib->GetDocumentation(-1, name.put(), help.put(), nullptr, nullptr));
    EXPECT_EQ("ZxClientLib", name.ToNarrow());
    EXPECT_EQ("ZarnoCOM client library", help.ToNarrow());
}

TEST_F(TypeLibraryTest, HoldsExactlyTheTenTypesWithHelpOnlyOnTheThreeInterfaces)
{
    // Comparing whole maps catches a missing type, an extra one, a wrong kind and a wrong help
    // string in a single check. The two dual interfaces are listed as TKIND_DISPATCH because that
    // is the face a library reports for them.
    const std::map<std::string, std::pair<TYPEKIND, std::string>> expected = {
        {"IZxServer", {TKIND_DISPATCH, "ZarnoTrade server connection"}},
        {"IZarnoComVersion", {TKIND_DISPATCH, "IZxVersion version"}},
        {"_IZxClient", {TKIND_DISPATCH, "ZarnoTrade client sink"}},
        {"ZxServer", {TKIND_COCLASS, ""}},
        {"ZxOrder_State", {TKIND_ENUM, ""}},
        {"ZxOrder_Action", {TKIND_ENUM, ""}},
        {"ZxOrder_Type", {TKIND_ENUM, ""}},
        {"ZxOrder_Validity", {TKIND_ENUM, ""}},
        {"ZxBarInterval", {TKIND_ENUM, ""}},
        {"ZxPortfolioStatus", {TKIND_ENUM, ""}},
    };
    std::map<std::string, std::pair<TYPEKIND, std::string>> actual;
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
        Bstr name, help;
        lib->GetDocumentation(i, name.put(), help.put(), nullptr, nullptr);
        // Starts at a value that no expected entry has, so a kind that could not be read cannot
        // pass as a match.
        TYPEKIND kind = TKIND_MAX;
        lib->GetTypeInfoType(i, &kind);
        actual[name.ToNarrow()] = {kind, help.ToNarrow()};
    }
    EXPECT_EQ(expected, actual);
}

TEST_F(TypeLibraryTest, ServerInterfaceIsDualWithItsMethodsInVtableAndDispidOrder)
{
    // The two tables differ in length and so in array type. A pointer with a count lets one loop
    // handle both.
    struct Face {
        const GUID* id;
        const Expected* methods;
        size_t count;
    };
    const Face faces[] = {{&kServerId, kServerMethods, sizeof kServerMethods / sizeof *kServerMethods},
                          {&kVersionId, kVersionMethods, sizeof kVersionMethods / sizeof *kVersionMethods}};
    for (const Face& face : faces) {
        ComPtr<ITypeInfo> dispatchFace = Info(*face.id);
        ASSERT_TRUE(dispatchFace);
        // The dual flag is read from the dispatch face; the checks on methods need the vtable face
        // fetched next.
        const TYPEATTR attr = Attr(dispatchFace.get());
        EXPECT_TRUE(attr.wTypeFlags & TYPEFLAG_FDUAL);
        EXPECT_TRUE(attr.wTypeFlags & TYPEFLAG_FDISPATCHABLE);

        ComPtr<ITypeInfo> vtable = VtableFace(dispatchFace.get());
        ASSERT_TRUE(vtable);
        const TYPEATTR vattr = Attr(vtable.get());
        // The same interface, seen from its other side, reports TKIND_INTERFACE instead of
        // TKIND_DISPATCH, which shows that VtableFace really switched.
        EXPECT_EQ(TKIND_INTERFACE, vattr.typekind);
        EXPECT_TRUE(vattr.wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
        EXPECT_TRUE(IsEqualGUID(*face.id, vattr.guid));
        // Derived from IDispatch: seven methods come before the first own one.
        ComPtr<ITypeInfo> base;
        HREFTYPE ref = 0;
        // On the vtable face index 0 names the base interface, unlike the special index -1 used to
        // get here.
        ASSERT_EQ(S_OK, vtable->GetRefTypeOfImplType(0, &ref));
        ASSERT_EQ(S_OK, vtable->GetRefTypeInfo(ref, base.put()));
        EXPECT_TRUE(IsEqualGUID(IID_IDispatch, Attr(base.get()).guid));

        // The vtable face is read because it shows the methods as they are called in C++: HRESULT
        // as return type and the retval as a last parameter. On the dispatch face a retval becomes
        // the return type, and IsConnected would not match its row.
        const std::vector<Member> members = Members(vtable.get());
        ASSERT_EQ(face.count, members.size());
        for (size_t i = 0; i < face.count; ++i) {
            const Expected& expected = face.methods[i];
            SCOPED_TRACE(expected.name);
            EXPECT_EQ(expected.name, members[i].name);
            EXPECT_EQ(expected.dispid, members[i].dispid);
            EXPECT_EQ(expected.params, members[i].params);
            // oVft is a byte offset, and the seven slots before the first own method are three
            // from IUnknown and four from IDispatch. With 8-byte pointers row 0 is expected at 7 *
            // 8 = 56 and row 7 at 14 * 8 = 112; with 4-byte pointers at 28 and 56.
            EXPECT_EQ(static_cast<SHORT>((7 + i) * sizeof(void*)), members[i].desc.oVft);
            EXPECT_EQ("HRESULT", members[i].returns);
            // Each member must be a plain method, not a property accessor; that includes
            // IsConnected, which a script therefore calls as a function.
            EXPECT_EQ(INVOKE_FUNC, members[i].desc.invkind);
            EXPECT_EQ("", members[i].help) << "no method carries a help string";
        }
    }
}

TEST_F(TypeLibraryTest, EventInterfaceDeclaresEveryEventButSetMyOpenPos)
{
    ComPtr<ITypeInfo> events = Info(kEventsId);
    ASSERT_TRUE(events);
    const TYPEATTR attr = Attr(events.get());
    EXPECT_EQ(TKIND_DISPATCH, attr.typekind);
    // A pure dispinterface has no vtable face, so its members are read below directly from the
    // type info found by GUID.
    EXPECT_FALSE(attr.wTypeFlags & TYPEFLAG_FDUAL);
    HREFTYPE ref = 0;
    ComPtr<ITypeInfo> base;
    ASSERT_EQ(S_OK, events->GetRefTypeOfImplType(0, &ref));
    ASSERT_EQ(S_OK, events->GetRefTypeInfo(ref, base.put()));
    EXPECT_TRUE(IsEqualGUID(IID_IDispatch, Attr(base.get()).guid));
    ExpectMembers(events.get(), kEvents);

    // GetIDsOfNames takes an array of non-const string pointers although it only reads the names,
    // hence the cast on the literal.
    LPOLESTR name = const_cast<LPOLESTR>(L"SetMyOpenPos");
    MEMBERID id = 0;
    EXPECT_EQ(DISP_E_UNKNOWNNAME, events->GetIDsOfNames(&name, 1, &id));
    BSTR found = nullptr;
    UINT count = 0;
    // The second check goes by number: 36 is the gap between SetMyOrder (35) and SetMyClosePos
    // (37). It would catch an event declared under that dispid with another name, which the lookup
    // by name cannot see.
    EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, events->GetNames(36, &found, 1, &count));
}

TEST_F(TypeLibraryTest, EnumerationsCarryTheirTypeIdsAndSignedValues)
{
    for (const ExpectedEnum& expected : kEnums) {
        SCOPED_TRACE(expected.name);
        ComPtr<ITypeInfo> info = Info(expected.typeId);
        ASSERT_TRUE(info);
        Bstr name;
        info->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr);
        // The type was found by its GUID, so this ties the id to the name; two enumerations with
        // swapped ids would fail here.
        EXPECT_EQ(expected.name, name.ToNarrow());
        const TYPEATTR attr = Attr(info.get());
        EXPECT_EQ(TKIND_ENUM, attr.typekind);
        // Makes expected.members[i] valid for each i in the loop, and catches values added to or
        // dropped from the enumeration.
        ASSERT_EQ(expected.members.size(), attr.cVars);
        for (UINT i = 0; i < attr.cVars; ++i) {
            VARDESC* var = nullptr;
            ASSERT_EQ(S_OK, info->GetVarDesc(i, &var));
            BSTR member = nullptr;
            UINT count = 0;
            info->GetNames(var->memid, &member, 1, &count);
            EXPECT_EQ(expected.members[i].first, Narrow(member));
            SysFreeString(member);
            // Stops before V_I4 reads the variant's union, which is meaningful only when the type
            // tag is VT_I4. The signed read is what lets ZxOrder_State_ContragentReject compare
            // equal to -1.
            ASSERT_EQ(VT_I4, V_VT(var->lpvarValue));
            EXPECT_EQ(expected.members[i].second, V_I4(var->lpvarValue));
            info->ReleaseVarDesc(var);
        }
    }
}

TEST_F(TypeLibraryTest, CoclassIsCreatableWithItsDefaultAndDefaultSourceInterfaces)
{
    ComPtr<ITypeInfo> coclass = Info(kClassId);
    ASSERT_TRUE(coclass);
    const TYPEATTR attr = Attr(coclass.get());
    EXPECT_EQ(TKIND_COCLASS, attr.typekind);
    // This flag marks the class as one that clients can create themselves, for example with
    // CoCreateInstance.
    EXPECT_TRUE(attr.wTypeFlags & TYPEFLAG_FCANCREATE);
    EXPECT_TRUE(IsEqualGUID(kClassId, CLSID_ZxServer));

    struct Implemented {
        const GUID* id;
        INT flags;
    };
    // In the order the coclass lists them, since the loop compares by index. The default interface
    // is what a script gets from a new object, and the default source is the one whose events it
    // can handle. The version interface has no flags, so clients have to ask for it explicitly.
    const Implemented expected[] = {
        {&kServerId, IMPLTYPEFLAG_FDEFAULT},
        {&kEventsId, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE},
        {&kVersionId, 0},
    };
    // The loop below indexes expected up to 2, so a changed interface count must end the test
    // here.
    ASSERT_EQ(3, attr.cImplTypes);
    for (UINT i = 0; i < 3; ++i) {
        HREFTYPE ref = 0;
        ComPtr<ITypeInfo> implemented;
        ASSERT_EQ(S_OK, coclass->GetRefTypeOfImplType(i, &ref));
        ASSERT_EQ(S_OK, coclass->GetRefTypeInfo(ref, implemented.put()));
        EXPECT_TRUE(IsEqualGUID(*expected[i].id, Attr(implemented.get()).guid)) << i;
        // No valid flag combination equals -1, so a value that was never written cannot be
        // mistaken for the 0 expected of the version interface.
        INT flags = -1;
        ASSERT_EQ(S_OK, coclass->GetImplTypeFlags(i, &flags));
        EXPECT_EQ(expected[i].flags, flags) << i;
    }
}

}  // namespace
