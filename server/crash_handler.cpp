// Crash reporting of the server program: the call stack into the log, the
// dump file, and the two guards' handlers.
#include "crash_handler.h"

#include <aclapi.h>
#include <dbghelp.h>
#include <shlobj.h>

#include <exception>
#include <string>

#include "exception_boundary.h"
#include "logger.h"
#include "settings.h"
#include "text_convert.h"

int theCrashDumpType = MiniDumpWithFullMemory;
void (*theStackWalkHelperHook)() = NULL;

namespace {

// Lines written by every walker so far: the progress a stack-overflow walk
// is watched by.
volatile LONG theWalkLines = 0;

}  // namespace

void TraceLogStackWalker::OnOutput(const char* text)
{
    InterlockedIncrement(&theWalkLines);
    if (Utils::theLogger != NULL)
        Utils::LogFatal(Utils::theLogger, "%s", text);
    StackWalker::OnOutput(text);
}

namespace {

const wchar_t kDumpName[] = L"zarnocom2.dmp";

struct WalkRequest {
    HANDLE thread;
    const CONTEXT* context;
};

// Set when a stack overflow's walk was given up, for the guard's handler to
// say so: the faulting thread itself has too little stack left to log.
volatile LONG theStackWalkGivenUp = 0;

void PrintCallStack(HANDLE thread, const CONTEXT* context)
{
    TraceLogStackWalker walker(StackWalker::OptionsAll, NULL, GetCurrentProcessId(), GetCurrentProcess());
    walker.ShowCallstack(thread, context);
}

// A thread entry of the crash path: an exception here ends the process
// through HandleTerminate like any other.
DWORD WINAPI PrintCallStackOfOtherThread(void* argument)
try {
    if (theStackWalkHelperHook != NULL)
        theStackWalkHelperHook();
    const WalkRequest* request = static_cast<const WalkRequest*>(argument);
    PrintCallStack(request->thread, request->context);
    return 0;
} catch (...) {
    std::terminate();
}

// After a stack overflow the faulting thread has only a few pages left, too
// few for the symbol engine: a helper thread walks the faulting stack while
// this thread waits as long as the helper makes progress. A helper that
// stalls is frozen: the request and the context it reads lie on this
// thread's stack, which the guard's handler is about to reuse.
void PrintCallStackFromHelperThread(const CONTEXT* context)
{
    HANDLE self = NULL;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return;
    WalkRequest request = {self, context};
    HANDLE helper = CreateThread(NULL, 1 << 20, PrintCallStackOfOtherThread, &request, 0, NULL);
    if (helper != NULL) {
        LONG lines = theWalkLines;
        DWORD lastProgress = GetTickCount();
        while (WaitForSingleObject(helper, 250) != WAIT_OBJECT_0) {
            if (theWalkLines != lines) {
                lines = theWalkLines;
                lastProgress = GetTickCount();
            } else if (GetTickCount() - lastProgress >= kStackWalkStallMs) {
                SuspendThread(helper);
                InterlockedExchange(&theStackWalkGivenUp, 1);
                break;
            }
        }
        CloseHandle(helper);
    }
    CloseHandle(self);
}

// The first line of both guards' handlers, when the stack walk was given up.
void LogStackWalkGivenUp()
{
    if (Utils::theLogger != NULL && InterlockedExchange(&theStackWalkGivenUp, 0))
        Utils::LogFatal(Utils::theLogger, "Stack walk given up: no progress for %lu ms.",
                        static_cast<unsigned long>(kStackWalkStallMs));
}

// A discretionary access list that lets only the account running the
// program at the file: the dump holds the whole memory, passwords and the
// session cookie included.
struct OwnerOnlyAccess {
    union {
        TOKEN_USER user;
        BYTE userBytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    };
    union {
        ACL acl;
        BYTE aclBytes[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
    };
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes;
};

bool BuildOwnerOnlyAccess(OwnerOnlyAccess& access)
{
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD length = 0;
    const BOOL haveUser = GetTokenInformation(token, TokenUser, &access.user, sizeof access.userBytes, &length);
    CloseHandle(token);
    if (!haveUser)
        return false;
    if (!InitializeAcl(&access.acl, sizeof access.aclBytes, ACL_REVISION) ||
        !AddAccessAllowedAce(&access.acl, ACL_REVISION, FILE_ALL_ACCESS, access.user.User.Sid))
        return false;
    if (!InitializeSecurityDescriptor(&access.descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&access.descriptor, TRUE, &access.acl, FALSE) ||
        !SetSecurityDescriptorControl(&access.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return false;
    access.attributes.nLength = sizeof access.attributes;
    access.attributes.lpSecurityDescriptor = &access.descriptor;
    access.attributes.bInheritHandle = FALSE;
    return true;
}

// Opens path as a new, empty file that only the program's account can use.
// An existing file would keep its own access list when written over, so it
// is deleted first; when it cannot be deleted it is truncated and given the
// list explicitly. Without the list no file is made at all.
HANDLE CreateOwnerOnlyFile(const std::wstring& path)
{
    OwnerOnlyAccess access;
    if (!BuildOwnerOnlyAccess(access))
        return INVALID_HANDLE_VALUE;
    DeleteFileW(path.c_str());
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &access.attributes,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
        return file;
    file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ, &access.attributes,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return file;
    if (SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, NULL,
                        NULL, &access.acl, NULL) != ERROR_SUCCESS) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

// The dump's full path, or an empty text when the profile folder is not
// there and cannot be made.
std::wstring DumpPath()
{
    const std::string folder = GetSetting("logFilePath");
    if (!folder.empty())
        return Utils::ToWide(folder, Utils::kAnsiCodePage) + L"\\" + kDumpName;
    wchar_t localAppData[MAX_PATH];
    if (FAILED(SHGetFolderPathW(NULL, CSIDL_LOCAL_APPDATA, NULL, SHGFP_TYPE_CURRENT, localAppData)))
        return std::wstring();
    std::wstring profile = std::wstring(localAppData) + L"\\Molvane";
    const DWORD attributes = GetFileAttributesW(profile.c_str());
    const bool isFolder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (!isFolder && !CreateDirectoryW(profile.c_str(), NULL))
        return std::wstring();
    return profile + L"\\" + kDumpName;
}

}  // namespace

int CrashFilter(EXCEPTION_POINTERS* pointers, DWORD)
{
    if (pointers == NULL || pointers->ContextRecord == NULL)
        return EXCEPTION_EXECUTE_HANDLER;
    if (pointers->ExceptionRecord != NULL && pointers->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW)
        PrintCallStackFromHelperThread(pointers->ContextRecord);
    else
        PrintCallStack(GetCurrentThread(), pointers->ContextRecord);
    return EXCEPTION_EXECUTE_HANDLER;
}

int WriteCrashDump()
{
    const std::wstring path = DumpPath();
    if (path.empty())
        return -1;
    HANDLE file = CreateOwnerOnlyFile(path);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    const BOOL written = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                                           static_cast<MINIDUMP_TYPE>(theCrashDumpType), NULL, NULL, NULL);
    CloseHandle(file);
    return written ? 0 : -1;
}

void HandleEntryCrash(DWORD)
{
    LogStackWalkGivenUp();
    if (Utils::theLogger != NULL)
        Utils::LogFatal(Utils::theLogger, "SEH exception occurred during processing.");
    WriteCrashDump();
    // End here: after a fault no destructor or DLL detach code should run.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(-1));
    ExitProcess(static_cast<UINT>(-1));
}

void HandleLoopCrash(DWORD)
{
    LogStackWalkGivenUp();
    if (Utils::theLogger != NULL)
        Utils::LogFatal(Utils::theLogger, "SEH exception occurred in message loop");
    WriteCrashDump();
}

void HandleTerminate()
{
    static volatile LONG ending = 0;
    if (InterlockedExchange(&ending, 1))
        for (;;)
            Sleep(INFINITE);
    // Each step on its own: a failing one must not keep the others, nor the
    // exit, from happening.
    try {
        if (Utils::theLogger != NULL) {
            if (std::current_exception())
                Utils::LogFatal(Utils::theLogger, "C++ exception occurred: %s", CaughtExceptionText());
            else
                Utils::LogFatal(Utils::theLogger, "C++ runtime requested termination");
        }
    } catch (...) {
    }
    try {
        CONTEXT context;
        RtlCaptureContext(&context);
        PrintCallStack(GetCurrentThread(), &context);
    } catch (...) {
    }
    try {
        WriteCrashDump();
    } catch (...) {
    }
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(-1));
    ExitProcess(static_cast<UINT>(-1));
}
