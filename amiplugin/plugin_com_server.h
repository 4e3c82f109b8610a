// The plug-in library's COM server part (plugin_com_server.cpp).
#ifndef ZX_AMIPLUGIN_PLUGIN_COM_SERVER_H
#define ZX_AMIPLUGIN_PLUGIN_COM_SERVER_H

// Releases the class object of CTradingProxy and with it the one object,
// when the library is unloaded.
void ReleaseTradingClassObject();

#endif
