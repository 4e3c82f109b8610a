// The plug-in library's module: its instance handle (for its own dialog and
// menu resources) and the folder its files live in.
#ifndef ZX_AMIPLUGIN_PLUGIN_MODULE_H
#define ZX_AMIPLUGIN_PLUGIN_MODULE_H

#include <windows.h>

#include <string>

// The plug-in's own module; null outside the library (in-process tests).
HINSTANCE PluginInstance();

// The folder of module (null: the host program), with a trailing
// backslash; empty when the system does not tell.
std::string ModuleFolder(HMODULE module);

#endif
