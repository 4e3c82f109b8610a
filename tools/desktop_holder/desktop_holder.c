/* Holds Wine's desktop for a whole test run.
 *
 * Wine starts its desktop process (explorer.exe /desktop) on demand, from
 * the first program that needs the desktop, and that process keeps the
 * program's standard error as its own. It ends about a second after the
 * last program using the desktop has gone. If a test program restarts it,
 * ctest waits for that test's output to end until the desktop process ends
 * too, long after the test has exited, and reports a time-out once that
 * takes longer than the test's limit.
 *
 * Started by the test scripts before any test, with standard handles on
 * /dev/null, this program makes the desktop start from here and keeps it in
 * use until the run's wineserver is stopped. Once the desktop is held it
 * creates the file named by its argument, for the script that waits on it.
 *
 *     desktop_holder.exe READY-FILE */
#include <windows.h>

#include <string.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show)
{
    (void)instance;
    (void)previous;
    (void)show;
    /* Starts the desktop process if none runs, and waits until it is up. */
    if (!GetDesktopWindow())
        return 1;
    /* A message-only window: a user of the desktop that no test enumerates
     * and that never takes the focus. */
    if (!CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL))
        return 1;
    /* The path as the script gave it, perhaps quoted. */
    char *path = command_line;
    size_t n = strlen(path);
    if (n >= 2 && path[0] == '"' && path[n - 1] == '"') {
        path[n - 1] = '\0';
        path++;
    }
    HANDLE ready = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, NULL);
    if (ready == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(ready);
    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0)
        DispatchMessageA(&msg);
    return 0;
}
