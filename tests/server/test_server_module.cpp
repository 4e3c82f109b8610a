// The server program's module in one process: its command-line switches,
// the COM access rights of the service mode, and the module lock that its
// own data-source reference holds.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include "class_factory.h"
#include "data_source.h"
#include "module.h"
#include "server_module.h"

namespace {

// The match ignores letter case and needs the whole token. "/RegServerX" is no switch, a tab ends
// the token as well as a space, and a slash in the middle of a word still starts one, so
// "x/RegServer" registers.
TEST(ServerSwitches, TokensAfterADashOrSlashNameTheSwitch)
{
    // A failing row is reported by its index in this table, counted from 0.
    const struct {
        const wchar_t* line;
        ServerSwitch expected;
    } cases[] = {
        {L"", kSwitchNone},
        {L"-Embedding", kSwitchNone},
        {L"/RegServer", kSwitchRegServer},
        {L"-regserver", kSwitchRegServer},
        {L"/REGSERVER and more", kSwitchRegServer},
        {L"-RegServer\tmore", kSwitchRegServer},
        {L"/RegServerX", kSwitchNone},
        {L"RegServer", kSwitchNone},
        {L"/UnregServer", kSwitchUnregServer},
        {L"/RegServerPerUser", kSwitchRegServerPerUser},
        {L"-unregserverperuser", kSwitchUnregServerPerUser},
        {L"/Service", kSwitchService},
        {L"-service -Embedding", kSwitchService},
        {L"/Services", kSwitchNone},
        // A registration switch wins over "Service", wherever it stands;
        // the first registration switch decides.
        {L"/Service /RegServer", kSwitchRegServer},
        {L"/UnregServer /RegServer", kSwitchUnregServer},
        {L"x/RegServer", kSwitchRegServer},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, ParseServerSwitch(c.line)) << "case " << (&c - cases);
    // A null command line must read like an empty one.
    EXPECT_EQ(kSwitchNone, ParseServerSwitch(nullptr));
}

// Returns the SIDs in the order of the entries, which the tests compare by position. The mask is
// overwritten at each entry, so the caller gets that of the last one.
std::vector<std::string> GrantedSids(const ComSecurityDescriptor& security, DWORD* mask)
{
    std::vector<std::string> sids;
    // The ACL is stored as raw bytes. GetAce takes a non-const pointer, but nothing is written
    // here.
    PACL acl = reinterpret_cast<PACL>(const_cast<BYTE*>(security.acl.data()));
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        EXPECT_TRUE(GetAce(acl, i, &ace));
        EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, static_cast<ACE_HEADER*>(ace)->AceType);
        ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        *mask = allowed->Mask;
        LPSTR text = nullptr;
        // SidStart is the first DWORD of a SID that lies inside the entry itself, so its address
        // serves as the SID pointer.
        EXPECT_TRUE(ConvertSidToStringSidA(&allowed->SidStart, &text));
        sids.push_back(text ? text : "");
        LocalFree(text);
    }
    return sids;
}

std::string SidText(const std::vector<BYTE>& sid)
{
    LPSTR text = nullptr;
    ConvertSidToStringSidA(const_cast<BYTE*>(sid.data()), &text);
    std::string result = text ? text : "";
    LocalFree(text);
    return result;
}

// The SID comes back in memory from LocalAlloc, so its bytes are copied before it is freed and the
// caller owns a plain vector.
std::vector<BYTE> SidFromText(const char* text)
{
    PSID sid = nullptr;
    EXPECT_TRUE(ConvertStringSidToSidA(text, &sid));
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    std::vector<BYTE> copy(bytes, bytes + GetLengthSid(sid));
    LocalFree(sid);
    return copy;
}

TEST(ServiceSecurity, GrantsTheLocalSystemTheRunningAccountAndTheRecordedOnesOnly)
{
    ComSecurityDescriptor security;
    // The first extra account is the local system, which the descriptor already grants. It must be
    // dropped as a duplicate, so two extras give three entries in all: system, running account,
    // second extra.
    const std::vector<std::vector<BYTE>> extra = {SidFromText("S-1-5-18"), SidFromText("S-1-5-21-1-2-3-1001")};
    ASSERT_TRUE(BuildComSecurityDescriptor(extra, &security));
    ASSERT_TRUE(IsValidSecurityDescriptor(&security.descriptor));
    DWORD mask = 0;
    const std::vector<std::string> sids = GrantedSids(security, &mask);
    const std::string self = SidText(security.owner);
    ASSERT_EQ(3u, sids.size()) << "the local system only once";
    EXPECT_EQ("S-1-5-18", sids[0]);
    EXPECT_EQ(self, sids[1]);
    EXPECT_EQ("S-1-5-21-1-2-3-1001", sids[2]);
    // COM_RIGHTS_EXECUTE is 1, so the expected mask is 1 | 2 = 3.
    EXPECT_EQ(static_cast<DWORD>(COM_RIGHTS_EXECUTE | 2), mask) << "execute, locally";

    ComSecurityDescriptor plain;
    ASSERT_TRUE(BuildComSecurityDescriptor({}, &plain));
    // With no recorded accounts only the two fixed entries remain, in the same order.
    EXPECT_EQ((std::vector<std::string>{"S-1-5-18", self}), GrantedSids(plain, &mask));
}

TEST(ServerModuleLock, OwnDataSourceReferenceKeepsTheModuleLockedWhenClientsLeave)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Counts are compared with this starting value, so locks left by other tests in the process do
    // not matter.
    const LONG base = comkit::Module::LockCount();
    {
        // The inner scope releases every COM pointer before CoUninitialize runs.
        comkit::ComPtr<IClassFactory> factory;
        ASSERT_EQ(S_OK, comkit::SingletonClassFactory<CZxDataSource>::Create(factory.put()));
        comkit::ComPtr<IZxDataSource> own, client;
        ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IZxDataSource, own.put_void()));
        EXPECT_EQ(base + 1, comkit::Module::LockCount());
        // The second request hands out the existing object, so the count stays at base + 1. The
        // lock belongs to the object and not to each reference.
        ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IZxDataSource, client.put_void()));
        EXPECT_EQ(own.get(), client.get()) << "one object for every client";
        client.Reset();
        EXPECT_EQ(base + 1, comkit::Module::LockCount()) << "the last client's release leaves the module locked";
        own.Reset();
        // The factory is still alive here, so this also shows that it holds no module lock itself.
        EXPECT_EQ(base, comkit::Module::LockCount());
    }
    CoUninitialize();
}

}  // namespace
