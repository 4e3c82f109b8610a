// Crash reporting: the call stack in the log, the dump file (its place, its
// "MDMP" signature, its owner-only access, that it is made anew), and the
// whole path end to end in a program that faults on purpose.
#include "crash_handler.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <dbghelp.h>
#include <shlobj.h>

#include <cstring>
#include <string>

#include "../utils/test_support.h"
#include "logger.h"
#include "seh_guard.h"
#include "settings.h"

namespace {

__attribute__((noinline)) void CrashTestFaultHere()
{
    // Through a pointer the compiler cannot see to be null, so the store
    // stays a real one.
    volatile int* volatile target = nullptr;
    *target = 7;
}

std::string Head(const std::string& path, size_t bytes)
{
    return zxtest::ReadFile(path).substr(0, bytes);
}

LONGLONG FileSize(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return -1;
    return static_cast<LONGLONG>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

// Empty when the file's access list grants the process's own account and
// nobody else; else what is wrong. (Wine reports access lists made from the
// file's Unix mode, which always add the system account.)
std::string OwnerOnlyProblem(const std::string& path)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return "no security information";
    union {
        TOKEN_USER user;
        BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } me;
    HANDLE token;
    DWORD length;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    GetTokenInformation(token, TokenUser, &me.user, sizeof me.bytes, &length);
    CloseHandle(token);
    BYTE systemBytes[SECURITY_MAX_SID_SIZE];
    DWORD systemSize = sizeof systemBytes;
    CreateWellKnownSid(WinLocalSystemSid, nullptr, systemBytes, &systemSize);

    std::string problem;
    bool ownerGranted = false;
    if (dacl == nullptr)
        problem = "no access list (everyone allowed)";
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount && problem.empty(); ++i) {
        void* ace = nullptr;
        GetAce(dacl, i, &ace);
        if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        if (EqualSid(sid, me.user.User.Sid))
            ownerGranted = true;
        else if (!EqualSid(sid, systemBytes))
            problem = "access granted to another account";
    }
    if (problem.empty() && !ownerGranted)
        problem = "owner has no access";
    LocalFree(descriptor);
    return problem;
}

// The dump kind recorded in a minidump header (its Flags field).
unsigned long long DumpKind(const std::string& path)
{
    const std::string header = Head(path, 32);
    if (header.size() < 32)
        return ~0ULL;
    unsigned long long flags;
    memcpy(&flags, header.data() + 24, sizeof flags);
    return flags;
}

class CrashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Utils::CloseLogger();
        theSettings.clear();
        folder = zxtest::MakeTempFolder("crash");
        ASSERT_FALSE(folder.empty());
        dump = folder + "\\zarnocom2.dmp";
        theCrashDumpType = MiniDumpNormal;  // fast; the kind is checked end to end
    }
    void TearDown() override
    {
        theCrashDumpType = MiniDumpWithFullMemory;
        Utils::CloseLogger();
        theSettings.clear();
    }
    std::string folder, dump;
};

TEST_F(CrashTest, DumpGoesToLogFolderAndOnlyOwnerMayOpenIt)
{
    theSettings["logFilePath"] = folder;
    ASSERT_EQ(WriteCrashDump(), 0);
    EXPECT_EQ(Head(dump, 4), "MDMP");
    EXPECT_EQ(OwnerOnlyProblem(dump), "");
}

TEST_F(CrashTest, OldDumpIsReplacedNotWrittenOver)
{
    // An older, longer file open to everyone: the new dump must neither
    // leave its tail behind nor inherit its access list.
    SECURITY_DESCRIPTOR open;
    InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &open, FALSE};
    HANDLE old = CreateFileA(dump.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(old, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size;
    size.QuadPart = 1LL << 24;  // 16 MB, far longer than the dump
    SetFilePointerEx(old, size, nullptr, FILE_BEGIN);
    SetEndOfFile(old);
    CloseHandle(old);
    ASSERT_EQ(FileSize(dump), 1LL << 24);

    theSettings["logFilePath"] = folder;
    ASSERT_EQ(WriteCrashDump(), 0);
    EXPECT_EQ(Head(dump, 4), "MDMP");
    EXPECT_LT(FileSize(dump), 1LL << 24);
    EXPECT_EQ(OwnerOnlyProblem(dump), "");
}

TEST_F(CrashTest, MissingLogFolderGivesMinusOne)
{
    theSettings["logFilePath"] = folder + "\\missing";
    EXPECT_EQ(WriteCrashDump(), -1);
}

TEST_F(CrashTest, WithoutLogFolderDumpGoesToProfileFolder)
{
    char localAppData[MAX_PATH];
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, localAppData)));
    const std::string profileDump = std::string(localAppData) + "\\Molvane\\zarnocom2.dmp";
    DeleteFileA(profileDump.c_str());
    ASSERT_EQ(WriteCrashDump(), 0);
    EXPECT_EQ(Head(profileDump, 4), "MDMP");
    DeleteFileA(profileDump.c_str());
}

TEST_F(CrashTest, FilterWritesFaultingCallStackAtFatalLevel)
{
    Utils::InitLogger(2, folder.c_str(), "zarnocom2.log");
    DWORD handled = 0;
    EXPECT_FALSE(RunGuarded(CrashTestFaultHere, CrashFilter, [&](DWORD code) { handled = code; }));
    EXPECT_EQ(handled, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    Utils::CloseLogger();
    const std::string log = zxtest::ReadFile(folder + "\\zarnocom2.log");
    EXPECT_NE(log.find("] - FATAL ERROR : Call stack: \r\n"), std::string::npos) << log;
    const size_t frame = log.find("CrashTestFaultHere");
    ASSERT_NE(frame, std::string::npos) << log;
    const size_t lineStart = log.rfind('\n', frame) + 1;
    const std::string frameLine = log.substr(lineStart, log.find('\r', frame) - lineStart);
    EXPECT_NE(frameLine.find("test_crash.cpp ("), std::string::npos) << frameLine;
    EXPECT_NE(frameLine.find("FATAL ERROR"), std::string::npos) << frameLine;
}

// Runs crash_probe (beside this test program) in a fresh folder.
struct ProbeRun {
    DWORD exitCode = 0;
    std::string folder, log, dump;
};

ProbeRun RunProbe(const char* mode, bool fullDump = false)
{
    ProbeRun run;
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string probe = self;
    probe = probe.substr(0, probe.rfind('\\') + 1) + "crash_probe.exe";
    run.folder = zxtest::MakeTempFolder(mode);
    std::string command = "\"" + probe + "\" " + mode + " \"" + run.folder + "\"" + (fullDump ? "" : " small");
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(probe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        run.exitCode = 0xDEAD;
        return run;
    }
    if (WaitForSingleObject(process.hProcess, fullDump ? 300000 : 60000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 0xBAD);
        WaitForSingleObject(process.hProcess, 5000);
    }
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.log = zxtest::ReadFile(run.folder + "\\zarnocom2.log");
    run.dump = run.folder + "\\zarnocom2.dmp";
    return run;
}

TEST(CrashProbe, FaultUnderEntryGuardLogsStackDumpsAndExitsMinusOne)
{
    const ProbeRun run = RunProbe("entry");
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(-1));
    const size_t stack = run.log.find("FATAL ERROR : Call stack:");
    const size_t frame = run.log.find("crash_probe.cpp (");
    const size_t function = run.log.find("ProbeFaultHere");
    const size_t handler = run.log.find("FATAL ERROR : SEH exception occurred during processing. \r\n");
    ASSERT_NE(stack, std::string::npos) << run.log;
    ASSERT_NE(frame, std::string::npos) << run.log;
    ASSERT_NE(function, std::string::npos) << run.log;
    ASSERT_NE(handler, std::string::npos) << run.log;
    EXPECT_LT(stack, frame);
    EXPECT_LT(frame, handler) << "the stack is written by the filter, before the handler";
    EXPECT_EQ(Head(run.dump, 4), "MDMP");
    EXPECT_EQ(OwnerOnlyProblem(run.dump), "");
}

TEST(CrashProbe, ProgramWritesFullMemoryDumps)
{
    // The probes above write small dumps to stay fast; the program itself
    // keeps the full-memory kind, which the test below checks end to end.
    EXPECT_EQ(theCrashDumpType, static_cast<int>(MiniDumpWithFullMemory));
}

// Takes half a minute under Wine, which reads the process memory 1 KB at a
// time: run by hand with --gtest_also_run_disabled_tests.
TEST(CrashProbe, DISABLED_FullMemoryDumpEndToEnd)
{
    const ProbeRun run = RunProbe("entry", true);
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(-1));
    EXPECT_NE(run.log.find("SEH exception occurred during processing."), std::string::npos);
    EXPECT_EQ(Head(run.dump, 4), "MDMP");
    EXPECT_EQ(DumpKind(run.dump), static_cast<unsigned long long>(MiniDumpWithFullMemory));
    EXPECT_EQ(OwnerOnlyProblem(run.dump), "");
}

TEST(CrashProbe, FaultInMessageLoopLeavesLoopForShutdown)
{
    const ProbeRun run = RunProbe("loop");
    EXPECT_EQ(run.exitCode, 7u);
    const size_t frame = run.log.find("ProbeWindowProc");
    const size_t handler = run.log.find("FATAL ERROR : SEH exception occurred in message loop \r\n");
    const size_t shutdown = run.log.find("FATAL ERROR : shutdown steps \r\n");
    ASSERT_NE(frame, std::string::npos) << run.log;
    ASSERT_NE(handler, std::string::npos) << run.log;
    ASSERT_NE(shutdown, std::string::npos) << run.log;
    EXPECT_LT(frame, handler);
    EXPECT_LT(handler, shutdown);
    EXPECT_EQ(Head(run.dump, 4), "MDMP");
}

TEST(CrashProbe, WithoutLoggerOnlyTheDumpIsWritten)
{
    const ProbeRun run = RunProbe("nolog");
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(-1));
    EXPECT_FALSE(zxtest::FileExists(run.folder + "\\zarnocom2.log"));
    EXPECT_EQ(Head(run.dump, 4), "MDMP");
}

TEST(CrashProbe, AtLogLevelOneNoLineButTheDumpIsWritten)
{
    const ProbeRun run = RunProbe("level1");
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(-1));
    EXPECT_TRUE(zxtest::FileExists(run.folder + "\\zarnocom2.log"));
    EXPECT_EQ(run.log, "");
    EXPECT_EQ(Head(run.dump, 4), "MDMP");
}

TEST(CrashProbe, StackOverflowIsReportedToo)
{
    const ProbeRun run = RunProbe("overflow");
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(-1));
    EXPECT_NE(run.log.find("ProbeRecurse"), std::string::npos) << run.log.substr(0, 4000);
    EXPECT_NE(run.log.find("SEH exception occurred during processing."), std::string::npos);
    EXPECT_EQ(Head(run.dump, 4), "MDMP");
}

// The helper that walks an overflowed stack may wait for a lock the faulting
// thread holds: the program gives it up once it has stalled for the bound
// and still ends as a crash does.
TEST(CrashProbe, StalledStackWalkIsGivenUpAfterTheBound)
{
    const DWORD start = GetTickCount();
    const ProbeRun run = RunProbe("overflow-stuck");
    const DWORD elapsed = GetTickCount() - start;
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(-1));
    EXPECT_GE(elapsed, kStackWalkStallMs);
    EXPECT_LT(elapsed, kStackWalkStallMs + 30000);
    const size_t givenUp = run.log.find("FATAL ERROR : Stack walk given up: no progress for 5000 ms. \r\n");
    const size_t handler = run.log.find("FATAL ERROR : SEH exception occurred during processing. \r\n");
    ASSERT_NE(givenUp, std::string::npos) << run.log;
    ASSERT_NE(handler, std::string::npos) << run.log;
    EXPECT_LT(givenUp, handler);
    EXPECT_EQ(run.log.find("ProbeRecurse"), std::string::npos) << "the helper walked after all";
    EXPECT_EQ(Head(run.dump, 4), "MDMP");
}

// A walk that keeps writing lines is waited for however long it takes.
TEST(CrashProbe, SlowStackWalkThatProgressesIsWaitedFor)
{
    const ProbeRun run = RunProbe("overflow-slow");
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(-1));
    EXPECT_EQ(run.log.find("Stack walk given up"), std::string::npos) << run.log;
    const size_t steps = run.log.rfind("FATAL ERROR : slow walk step \r\n");
    const size_t frame = run.log.find("ProbeRecurse");
    ASSERT_NE(steps, std::string::npos) << run.log;
    ASSERT_NE(frame, std::string::npos) << run.log.substr(0, 4000);
    EXPECT_LT(steps, frame);
    EXPECT_NE(run.log.find("SEH exception occurred during processing."), std::string::npos);
}

// A C++ exception that reaches the top of a window procedure or of a thread
// cannot unwind through the system's frames: it is a crash, with the
// exception's text at level FATAL, the call stack and the dump, and the
// process ends with -1 at once (the loop's shutdown steps do not run).
struct TopLevelThrow {
    const char* mode;
    const char* text;   // the exception's what()
    const char* frame;  // a function the call stack names
};

// Test names show the mode, not the bytes of the case.
void PrintTo(const TopLevelThrow& top, std::ostream* out)
{
    *out << top.mode;
}

class CxxExceptionProbe : public ::testing::TestWithParam<TopLevelThrow> {};

TEST_P(CxxExceptionProbe, IsACrash)
{
    const ProbeRun run = RunProbe(GetParam().mode);
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(-1));
    const size_t line = run.log.find(std::string("FATAL ERROR : C++ exception occurred: ") + GetParam().text + " \r\n");
    const size_t stack = run.log.find("FATAL ERROR : Call stack:");
    ASSERT_NE(line, std::string::npos) << run.log;
    ASSERT_NE(stack, std::string::npos) << run.log;
    EXPECT_LT(line, stack);
    EXPECT_NE(run.log.find(GetParam().frame, stack), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("shutdown steps"), std::string::npos);
    EXPECT_EQ(Head(run.dump, 4), "MDMP");
}

INSTANTIATE_TEST_SUITE_P(Boundaries, CxxExceptionProbe,
                         ::testing::Values(TopLevelThrow{"window", "thrown by a status callback", "RunMessageLoop"},
                                           TopLevelThrow{"thread", "thrown out of a thread entry",
                                                         "ThrowingThreadEntry"}),
                         [](const ::testing::TestParamInfo<TopLevelThrow>& info) {
                             return std::string(info.param.mode) == "window" ? "WindowProcedure" : "ThreadEntry";
                         });

}  // namespace
