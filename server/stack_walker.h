// StackWalker: a call-stack printer on the Windows help library dbghelp.
//
// It starts the symbol engine for a process, loads the symbols of every
// module of it, walks a thread's stack from a processor context and turns
// each step into a text line: the symbol engine's start, one line per
// module, one line per stack frame, help-library errors. Every line passes
// through the virtual OnOutput, which subclasses override to send the lines
// elsewhere (the crash handler sends them to the log).
#ifndef ZX_SERVER_STACK_WALKER_H
#define ZX_SERVER_STACK_WALKER_H

#include <windows.h>

class StackWalker {
public:
    enum Options {
        RetrieveSymbol = 0x01,       // function names
        RetrieveLine = 0x02,         // source file and line
        RetrieveModuleInfo = 0x04,   // a line per loaded module
        RetrieveFileVersion = 0x08,  // the module lines carry the file version
        SymBuildPath = 0x10,         // search path: current and program folders, _NT_SYMBOL_PATH, ...
        SymUseSymSrv = 0x20,         // accepted; no symbol server is ever contacted
        OptionsAll = 0x3F
    };

    enum CallstackEntryType { FirstEntry, NextEntry, LastEntry };

    struct CallstackEntry {
        DWORD64 offset;              // program counter of the frame; 0 = none
        char name[1024];             // function name, or "" when unknown
        DWORD64 offsetFromSymbol;
        char lineFileName[1024];     // source file, or "" when unknown
        DWORD lineNumber;
        char moduleName[256];        // module, or "" when unknown
    };

    // symbolPath (may be null) is put in front of the search path the kit
    // builds. process is the handle of the process with id processId.
    StackWalker(int options, const char* symbolPath, DWORD processId, HANDLE process);
    virtual ~StackWalker();

    // Prints the call stack of thread, starting from a copy of context (the
    // context of a fault, or of the current point). Returns false when the
    // symbol engine could not be started (that is reported through
    // OnDbgHelpErr first).
    bool ShowCallstack(HANDLE thread, const CONTEXT* context);

protected:
    // Notifications; each formats a line and hands it to OnOutput.
    virtual void OnSymInit(const char* searchPath, DWORD symOptions);
    virtual void OnLoadModule(const char* imageName, const char* moduleName, DWORD64 base, DWORD size,
                              DWORD result, const char* symbolType, ULONGLONG fileVersion);
    virtual void OnCallstackEntry(CallstackEntryType type, const CallstackEntry& entry);
    virtual void OnDbgHelpErr(const char* function, DWORD error, DWORD64 address);
    // One line of text, without a line break. The kit's own sends it to the
    // debugger output.
    virtual void OnOutput(const char* text);

private:
    StackWalker(const StackWalker&) = delete;
    StackWalker& operator=(const StackWalker&) = delete;

    bool StartSymbolEngine();
    void LoadModules();

    int options_;
    char userSymbolPath_[1024];
    DWORD processId_;
    HANDLE process_;
    bool symbolsStarted_;
};

#endif
