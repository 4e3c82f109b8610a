// amihost PLUGIN.dll [configure | session HOST PORT LOGIN PASSWORD [TICKER]]:
// loads a data plug-in as the charting host does and prints what it says
// of itself. With "configure", initialises it, opens its settings dialog
// and releases it again. With "session", runs a host's session against a
// trading server (through the server program): writes the plug-in's
// settings beside this program, loads the database, shows the ticker's
// one-minute bars and real-time quote as they stream in, asks for a
// reconnect, unloads and releases. The exit status is 0 when every call
// made answered as the host expects.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host_session.h"
#include "plugin_host.h"

namespace {

std::string Narrow(const wchar_t* text) {
  std::string out;
  for (const wchar_t* p = text; *p; ++p) out += char(*p);
  return out;
}

void PrintBars(const AmiHost::HostChart& chart, int from) {
  for (int i = from < 0 ? 0 : from; i < chart.valid; ++i) {
    const HostQuotation& r = chart.records[size_t(i)];
    std::printf("  %s  open %.2f high %.2f low %.2f close %.2f volume %.0f\n",
                AmiHost::QuotationDateText(r).c_str(), r.open, r.high, r.low, r.close, r.volume);
  }
}

int RunSession(AmiHost::PluginHost& host, int argc, wchar_t** argv) {
  if (argc < 7 || !host.Init || !host.Notify || !host.GetStatus || !host.GetQuotesEx ||
      !host.GetRecentInfo || !host.Release) {
    std::fprintf(stderr, "usage: amihost PLUGIN.dll session HOST PORT LOGIN PASSWORD [TICKER]\n");
    return 2;
  }
  const std::string ticker = argc > 7 ? Narrow(argv[7]) : "Sberbank ao";
  if (!AmiHost::WritePluginSettings(Narrow(argv[3]), std::atoi(Narrow(argv[4]).c_str()), Narrow(argv[5]),
                                    Narrow(argv[6]), true))
    return 1;
  const int init = host.Init();
  std::printf("Init %d\n", init);
  AmiHost::HostSession session(host);
  session.Notify(kHostDatabaseLoaded);
  const bool up = session.WaitStatus("OK", 20000);
  std::printf("status %s\n", session.Status().shortMessage);
  if (!up) return 1;

  AmiHost::HostChart chart;
  chart.ticker = ticker;
  chart.periodicity = 60;
  session.RefreshUntil(chart, [](const AmiHost::HostChart& c) { return c.valid > 0; }, 20000);
  std::printf("%s, 1-minute bars: %d; the newest three:\n", ticker.c_str(), chart.valid);
  PrintBars(chart, chart.valid - 3);
  HostRecentInfo* info = host.GetRecentInfo(ticker.c_str());
  // Live trades build the current bar; the refresh message asks for it.
  session.PumpFor(3000);
  session.Refresh(chart);
  std::printf("after %d streaming refreshes, bars: %d; the newest three:\n", session.Refreshes(), chart.valid);
  PrintBars(chart, chart.valid - 3);
  if (info)
    std::printf("recent info: last %.2f bid %.2f x %d ask %.2f x %d volume %d, at %08d %06d\n", info->last,
                info->bid, info->bidSize, info->ask, info->askSize, info->totalVolume, info->updateDate,
                info->updateTime);

  std::printf("-- reconnect asked for (settings changed)\n");
  session.Notify(kHostSettingsChanged);
  session.WaitStatus("FALED", 5000);
  const bool back = session.WaitStatus("OK", 20000);
  std::printf("status %s\n", session.Status().shortMessage);
  session.PumpFor(2000);
  session.Refresh(chart);
  std::printf("bars: %d; the newest three:\n", chart.valid);
  PrintBars(chart, chart.valid - 3);

  session.Notify(kHostDatabaseUnloaded);
  session.WaitStatus("FALED", 5000);
  const int release = host.Release();
  std::printf("Release %d; status after it: %s\n", release, session.Status().shortMessage);
  return init == 1 && back && release == 1 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: amihost PLUGIN.dll [configure | session HOST PORT LOGIN PASSWORD [TICKER]]\n");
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
  std::fflush(stdout);
  if (argc > 2 && std::wstring(argv[2]) == L"session") return RunSession(host, argc, argv);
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
