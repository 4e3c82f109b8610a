// amihost PLUGIN.dll [configure]: loads a data plug-in as the charting host
// does and prints what it says of itself; with "configure", initialises it,
// opens its settings dialog and releases it again. The exit status is 0
// when every call made answered as the host expects.
#include <windows.h>

#include <cstdio>
#include <string>

#include "plugin_host.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: amihost PLUGIN.dll [configure]\n");
    return 2;
  }
  AmiHost::PluginHost host;
  if (!host.Load(argv[1])) {
    std::fprintf(stderr, "cannot load the plug-in (error %lu)\n", host.LastError());
    return 1;
  }
  std::printf("file version %s\n", AmiHost::FileVersion(argv[1]).c_str());
  if (!host.GetPluginInfo) {
    std::fprintf(stderr, "no GetPluginInfo\n");
    return 1;
  }
  HostPluginInfo info = {};
  host.GetPluginInfo(&info);
  std::printf("name \"%.64s\" vendor \"%.64s\" type %d version %d id 0x%08X\n", info.name,
              info.vendor, info.type, info.version, unsigned(info.idCode));
  if (argc > 2 && std::wstring(argv[2]) == L"configure") {
    if (!host.Init || !host.Configure || !host.Release) {
      std::fprintf(stderr, "no Init, Configure or Release\n");
      return 1;
    }
    const int init = host.Init();
    const int configure = host.Configure("", nullptr);
    const int release = host.Release();
    std::printf("Init %d Configure %d Release %d\n", init, configure, release);
    return init == 1 && configure == 1 && release == 1 ? 0 : 1;
  }
  return 0;
}
