// The host's information site as our test host provides it: category
// names and an instrument database that the plug-in's import fills. Its
// functions get no context, so one site at a time serves the process.
#ifndef ZX_TOOLS_AMIHOST_INFO_SITE_H
#define ZX_TOOLS_AMIHOST_INFO_SITE_H

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host_records.h"

namespace AmiHost {

class InfoSite {
 public:
  // Becomes the process's site until destroyed.
  InfoSite();
  ~InfoSite();
  InfoSite(const InfoSite&) = delete;
  InfoSite& operator=(const InfoSite&) = delete;

  // The table to hand the plug-in's Configure.
  HostInfoSite* Table() { return &table; }

  // While set, adding an instrument gives no record.
  void RefuseAdds(bool refuse);

  // The name given to category (kind, index); absent when never named.
  bool CategoryName(int kind, int index, std::string& name) const;
  size_t CategoryCalls() const;
  // The tickers the plug-in added, in call order (repeats included).
  std::vector<std::string> AddedTickers() const;
  // A copy of the record of an instrument added as ticker; false when the
  // database has none.
  bool Stock(const std::string& ticker, HostStockInfo& out) const;

 private:
  static int __cdecl SetCategoryName(int kind, int index, const char* name);
  static HostStockInfo* __cdecl AddStockNew(const char* ticker);

  HostInfoSite table;
  mutable std::mutex lock;
  bool refuseAdds = false;
  std::map<std::pair<int, int>, std::string> categories;
  size_t categoryCalls = 0;
  std::vector<std::string> added;
  // Node-based, so the records the plug-in was given stay where they are.
  std::map<std::string, HostStockInfo> stocks;
};

}  // namespace AmiHost

#endif
