// What the test host's cases share beside the plug-in's files: the
// registration of the server program that Init starts through COM.
#ifndef ZX_TESTS_AMIPLUGIN_PLUGIN_HOST_SUPPORT_H
#define ZX_TESTS_AMIPLUGIN_PLUGIN_HOST_SUPPORT_H

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include "remote_support.h"
#include "server_test_support.h"

// The server program's proxy/stub (when the prefix lacks it) and classes.
inline void RegisterServerProgram() {
  ASSERT_EQ(S_OK, servertest::EnsureProxyStub(ZX_MAIN_PROXY_DLL));
  ASSERT_EQ(0u, remote::RunAndWait(L"\"" + servertest::WindowsPath(ZX_SERVER_EXE) + L"\" /RegServer"));
}

#endif
