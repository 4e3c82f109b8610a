// The server program's process-wide run-time settings: a map of texts that
// the control object fills with defaults, clients change with parameter sets
// (IServerControl::ConfigureServer) and connect and the crash dump read.
//
// Keys read by the program: "logFilePath" (folder of zarnocom2.log and
// zarnocom2.dmp), "logLevel" and "pingTimeout" (decimal texts, read with
// atoi). Any other key is stored and never read.
#ifndef ZX_SERVER_SETTINGS_H
#define ZX_SERVER_SETTINGS_H

#include <string>

#include "param_set.h"

// Keys are case-sensitive. No lock: written on the main thread only; the
// crash dump writer may read it on a faulting thread.
extern Utils::ParameterMap theSettings;

// The value stored under key, or an empty text when the key is absent; the
// map is not changed.
std::string GetSetting(const std::string& key);

// ConfigureServer's work: the parameter set converted to narrow text in the
// ANSI code page (a null text counts as empty) and applied to theSettings.
// Returns how many items were stored.
int ConfigureSettings(const wchar_t* paramsSet);

#endif
