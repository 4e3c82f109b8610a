// The plug-in library's COM server part (plugin_com_server.cpp).
#ifndef ZX_AMIPLUGIN_PLUGIN_COM_SERVER_H
#define ZX_AMIPLUGIN_PLUGIN_COM_SERVER_H

#include <windows.h>

#include "zarnoamitrade.h"

// A new reference to the process's one CTradingProxy, straight from this
// library's class object: the plug-in's own object, whatever the registry
// says of the class (missing, or another copy of the library).
HRESULT CreateOwnTradingObject(ITradingProxy** out);

// Releases the class object of CTradingProxy and with it the one object,
// when the library is unloaded.
void ReleaseTradingClassObject();

#endif
