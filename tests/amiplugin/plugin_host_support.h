// What the test host's cases share: the host program's folder (where the
// plug-in keeps its settings file and log) and the registration of the
// server program that Init starts through COM.
#ifndef ZX_TESTS_AMIPLUGIN_PLUGIN_HOST_SUPPORT_H
#define ZX_TESTS_AMIPLUGIN_PLUGIN_HOST_SUPPORT_H

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <string>

#include "remote_support.h"
#include "server_test_support.h"

// The folder of this test program, with its trailing "\".
inline std::string HostFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path);
  return folder.substr(0, folder.find_last_of('\\') + 1);
}

// The server program's proxy/stub (when the prefix lacks it) and classes.
inline void RegisterServerProgram() {
  ASSERT_EQ(S_OK, servertest::EnsureProxyStub(ZX_MAIN_PROXY_DLL));
  ASSERT_EQ(0u, remote::RunAndWait(L"\"" + servertest::WindowsPath(ZX_SERVER_EXE) + L"\" /RegServer"));
}

#endif
