// The call-stack printer: symbol engine start, module loading and the walk.
// Runs in crash paths, so it keeps its texts in fixed buffers.
#include "stack_walker.h"

#include <dbghelp.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A walk deeper than this is a corrupt stack, not a program.
const int kMaxFrames = 1024;
// Passed to the help library as MaxNameLen and added to the symbol buffer in ShowCallstack; the
// two must agree, or a long name would run past the buffer.
const size_t kMaxSymbolName = 1024;

// Appends part and a ";" to the search path in buffer (of size bytes);
// parts that do not fit are left out.
void AppendPath(char* buffer, size_t size, const char* part)
{
    if (part == NULL || part[0] == '\0')
        return;
    const size_t used = strlen(buffer);
    const size_t needed = strlen(part) + 1;
    // needed counts the part and its ";", and the extra 1 is the terminator. With size 8 and "ab;"
    // in the buffer, "xyz" gives 3 + 4 + 1 = 8 and just fits.
    if (used + needed + 1 > size)
        return;
    memcpy(buffer + used, part, needed - 1);
    buffer[used + needed - 1] = ';';
    buffer[used + needed] = '\0';
}

// Copies with truncation and a terminator; a null source gives an empty text.
void CopyText(char* target, size_t size, const char* source)
{
    if (size == 0)
        return;
    snprintf(target, size, "%s", source ? source : "");
}

const char* SymbolTypeName(SYM_TYPE type)
{
    switch (type) {
    case SymNone: return "-nosymbols-";
    case SymCoff: return "COFF";
    case SymCv: return "CV";
    case SymPdb: return "PDB";
    case SymExport: return "-exported-";
    case SymDeferred: return "-deferred-";
    case SymSym: return "SYM";
    case SymDia: return "DIA";
    case SymVirtual: return "Virtual";
    default: return "unknown";
    }
}

ULONGLONG FileVersionOf(const char* imageName)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(imageName, &ignored);
    if (size == 0)
        return 0;
    std::vector<char> data(size);
    if (!GetFileVersionInfoA(imageName, 0, size, data.data()))
        return 0;
    VS_FIXEDFILEINFO* info = NULL;
    UINT length = 0;
    // The root block "\\" holds the fixed version record. info points into data, so it is read
    // before data goes out of scope.
    if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &length) || info == NULL ||
        length < sizeof(VS_FIXEDFILEINFO))
        return 0;
    return static_cast<ULONGLONG>(info->dwFileVersionMS) << 32 | info->dwFileVersionLS;
}

}  // namespace

// Only stores the settings; the symbol engine starts at the first ShowCallstack. The process
// handle is kept but not closed here, so it must stay valid until the destructor has run.
StackWalker::StackWalker(int options, const char* symbolPath, DWORD processId, HANDLE process)
    : options_(options), processId_(processId), process_(process), symbolsStarted_(false)
{
    CopyText(userSymbolPath_, sizeof userSymbolPath_, symbolPath);
}

StackWalker::~StackWalker()
{
    if (symbolsStarted_)
        SymCleanup(process_);
}

// Builds the search path, sets the options, initializes the help library and then loads the
// modules. After a failure symbolsStarted_ stays false, so the next ShowCallstack tries again.
bool StackWalker::StartSymbolEngine()
{
    char searchPath[4096];
    searchPath[0] = '\0';
    AppendPath(searchPath, sizeof searchPath, userSymbolPath_);
    if (options_ & SymBuildPath) {
        char part[MAX_PATH + 32];
        AppendPath(searchPath, sizeof searchPath, ".");
        if (GetCurrentDirectoryA(sizeof part, part) > 0)
            AppendPath(searchPath, sizeof searchPath, part);
        if (GetModuleFileNameA(NULL, part, sizeof part) > 0) {
            // Cutting at the last backslash turns the program's full file name into its folder.
            char* slash = strrchr(part, '\\');
            if (slash != NULL) {
                *slash = '\0';
                AppendPath(searchPath, sizeof searchPath, part);
            }
        }
        const char* variables[] = {"_NT_SYMBOL_PATH", "_NT_ALTERNATE_SYMBOL_PATH", "SYSTEMROOT"};
        for (const char* variable : variables) {
            const DWORD length = GetEnvironmentVariableA(variable, part, sizeof part);
            if (length > 0 && length < sizeof part)
                AppendPath(searchPath, sizeof searchPath, part);
        }
        // The limit is MAX_PATH rather than the full buffer, which leaves 32 bytes for the suffix
        // appended next.
        if (GetEnvironmentVariableA("SYSTEMROOT", part, MAX_PATH) > 0) {
            strcat(part, "\\system32");
            AppendPath(searchPath, sizeof searchPath, part);
        }
    }
    // A crashing program downloads nothing: SymUseSymSrv adds no server.

    DWORD symOptions = SymGetOptions() | SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_UNDNAME;
    if (options_ & RetrieveLine)
        symOptions |= SYMOPT_LOAD_LINES;
    SymSetOptions(symOptions);
    // FALSE keeps the library from enumerating modules itself, as LoadModules does that. A null
    // path, passed when nothing was collected, selects the library's default search path.
    if (!SymInitialize(process_, searchPath[0] ? searchPath : NULL, FALSE)) {
        OnDbgHelpErr("SymInitialize", GetLastError(), 0);
        return false;
    }
    symbolsStarted_ = true;
    OnSymInit(searchPath, symOptions);
    LoadModules();
    return true;
}

// Registers each module of the snapshot with the symbol engine. If the snapshot fails, that is
// reported and the walk still goes on, but without these modules' symbols.
void StackWalker::LoadModules()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId_);
    if (snapshot == INVALID_HANDLE_VALUE) {
        OnDbgHelpErr("CreateToolhelp32Snapshot", GetLastError(), 0);
        return;
    }
    MODULEENTRY32 module;
    // Module32First fails unless the structure size is set beforehand.
    module.dwSize = sizeof module;
    for (BOOL more = Module32First(snapshot, &module); more; more = Module32Next(snapshot, &module)) {
        const DWORD64 base = reinterpret_cast<DWORD_PTR>(module.modBaseAddr);
        const DWORD64 loaded =
            SymLoadModule64(process_, NULL, module.szExePath, module.szModule, base, module.modBaseSize);
        // The error is read before other calls can overwrite it. A zero result can also mean that
        // the module was already loaded, in which case the code is ERROR_SUCCESS.
        const DWORD result = loaded == 0 ? GetLastError() : ERROR_SUCCESS;
        // The option only controls the report: symbols are loaded either way, because the walk
        // needs them.
        if (!(options_ & RetrieveModuleInfo))
            continue;
        IMAGEHLP_MODULE64 info;
        memset(&info, 0, sizeof info);
        info.SizeOfStruct = sizeof info;
        const char* symbolType = "-unknown-";
        if (SymGetModuleInfo64(process_, base, &info))
            symbolType = SymbolTypeName(info.SymType);
        const ULONGLONG version = (options_ & RetrieveFileVersion) ? FileVersionOf(module.szExePath) : 0;
        OnLoadModule(module.szExePath, module.szModule, base, module.modBaseSize, result, symbolType, version);
    }
    CloseHandle(snapshot);
}

// Starts the engine on first use, then unwinds frame by frame, looks up what the options ask for
// and passes each frame to OnCallstackEntry. A lookup that fails leaves its text empty and does
// not stop the walk.
bool StackWalker::ShowCallstack(HANDLE thread, const CONTEXT* context)
{
    if (context == NULL)
        return false;
    if (!symbolsStarted_ && !StartSymbolEngine())
        return false;

    // StackWalk64 changes the context as it unwinds, so it works on a copy and the caller's stays
    // intact.
    CONTEXT walkContext = *context;
    STACKFRAME64 frame;
    memset(&frame, 0, sizeof frame);
    // The three 32-bit x86 registers seed the walk: instruction, frame and stack pointer. They
    // match the I386 machine type given to StackWalk64.
    frame.AddrPC.Offset = walkContext.Eip;
    frame.AddrPC.Mode = AddrModeFlat;
    frame.AddrFrame.Offset = walkContext.Ebp;
    frame.AddrFrame.Mode = AddrModeFlat;
    frame.AddrStack.Offset = walkContext.Esp;
    frame.AddrStack.Mode = AddrModeFlat;

    // SYMBOL_INFO ends in a one-character Name array that the library fills beyond its declared
    // end. The union supplies the room behind it and keeps the structure's alignment.
    union {
        SYMBOL_INFO info;
        char bytes[sizeof(SYMBOL_INFO) + kMaxSymbolName];
    } symbol;

    OnOutput("Call stack:");
    for (int depth = 0; depth < kMaxFrames; ++depth) {
        if (!StackWalk64(IMAGE_FILE_MACHINE_I386, process_, thread, &frame, &walkContext, NULL,
                         SymFunctionTableAccess64, SymGetModuleBase64, NULL))
            break;  // the end of the stack, or nothing more can be unwound
        CallstackEntry entry;
        memset(&entry, 0, sizeof entry);
        entry.offset = frame.AddrPC.Offset;
        if (frame.AddrPC.Offset == frame.AddrReturn.Offset) {
            OnDbgHelpErr("StackWalk64-Endless-Callstack!", 0, frame.AddrPC.Offset);
            break;
        }
        // A frame without a program counter has nothing to look up; it still reaches
        // OnCallstackEntry, which prints nothing for it.
        if (entry.offset != 0) {
            if (options_ & RetrieveSymbol) {
                memset(&symbol, 0, sizeof symbol);
                symbol.info.SizeOfStruct = sizeof(SYMBOL_INFO);
                symbol.info.MaxNameLen = kMaxSymbolName;
                // Receives the distance in bytes from the symbol's start: address 0x401234 in a
                // function at 0x401200 gives 0x34.
                DWORD64 displacement = 0;
                if (SymFromAddr(process_, entry.offset, &displacement, &symbol.info)) {
                    CopyText(entry.name, sizeof entry.name, symbol.info.Name);
                    entry.offsetFromSymbol = displacement;
                }
            }
            if (options_ & RetrieveLine) {
                IMAGEHLP_LINE64 line;
                memset(&line, 0, sizeof line);
                line.SizeOfStruct = sizeof line;
                DWORD displacement = 0;
                if (SymGetLineFromAddr64(process_, entry.offset, &displacement, &line)) {
                    CopyText(entry.lineFileName, sizeof entry.lineFileName, line.FileName);
                    entry.lineNumber = line.LineNumber;
                }
            }
            IMAGEHLP_MODULE64 module;
            memset(&module, 0, sizeof module);
            module.SizeOfStruct = sizeof module;
            if (SymGetModuleInfo64(process_, entry.offset, &module))
                CopyText(entry.moduleName, sizeof entry.moduleName, module.ModuleName);
        }
        OnCallstackEntry(depth == 0 ? FirstEntry : NextEntry, entry);
        // A zero return address marks the outermost frame. Its entry is sent a second time as
        // LastEntry, an end mark for overriders; a walk that stops in another way sends no
        // LastEntry.
        if (frame.AddrReturn.Offset == 0) {
            OnCallstackEntry(LastEntry, entry);
            break;
        }
    }
    // True means that the walk ran, even if it produced no frame.
    return true;
}

void StackWalker::OnSymInit(const char* searchPath, DWORD symOptions)
{
    char text[4200];
    snprintf(text, sizeof text, "SymInit: Symbol-SearchPath: '%s', symOptions: %lu", searchPath,
             static_cast<unsigned long>(symOptions));
    OnOutput(text);
}

void StackWalker::OnLoadModule(const char* imageName, const char* moduleName, DWORD64 base, DWORD size,
                               DWORD result, const char* symbolType, ULONGLONG fileVersion)
{
    char text[1024];
    int length = snprintf(text, sizeof text, "%s:%s (%08llX), size: %lu (result: %lu), SymType: '%s'", imageName,
                          moduleName, static_cast<unsigned long long>(base), static_cast<unsigned long>(size),
                          static_cast<unsigned long>(result), symbolType);
    // snprintf returns the length the full text would have had, so a truncated line gives a value
    // of at least sizeof text. The check keeps text + length inside the buffer and drops the
    // version in that case.
    if (fileVersion != 0 && length > 0 && static_cast<size_t>(length) < sizeof text)
        snprintf(text + length, sizeof text - length, ", fileVersion: %u.%u.%u.%u",
                 static_cast<unsigned>(fileVersion >> 48), static_cast<unsigned>(fileVersion >> 32 & 0xFFFF),
                 static_cast<unsigned>(fileVersion >> 16 & 0xFFFF), static_cast<unsigned>(fileVersion & 0xFFFF));
    OnOutput(text);
}

void StackWalker::OnCallstackEntry(CallstackEntryType type, const CallstackEntry& entry)
{
    // The LastEntry frame was already printed as FirstEntry or NextEntry, so printing it here
    // would repeat the line.
    if (type == LastEntry || entry.offset == 0)
        return;
    const char* name = entry.name[0] ? entry.name : "(function-name not available)";
    char text[2400];
    // With line data the output reads like "main.cpp (12): Run", otherwise like "00401234
    // (module): (filename not available): Run".
    if (entry.lineFileName[0])
        snprintf(text, sizeof text, "%s (%lu): %s", entry.lineFileName, static_cast<unsigned long>(entry.lineNumber),
                 name);
    else
        snprintf(text, sizeof text, "%08llX (%s): (filename not available): %s",
                 static_cast<unsigned long long>(entry.offset), entry.moduleName[0] ? entry.moduleName : "?", name);
    OnOutput(text);
}

void StackWalker::OnDbgHelpErr(const char* function, DWORD error, DWORD64 address)
{
    char text[512];
    snprintf(text, sizeof text, "ERROR: %s, GetLastError: %lu (Address: %08llX)", function,
             static_cast<unsigned long>(error), static_cast<unsigned long long>(address));
    OnOutput(text);
}

void StackWalker::OnOutput(const char* text)
{
    OutputDebugStringA(text);
    OutputDebugStringA("\n");
}
