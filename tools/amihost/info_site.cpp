/*
 * Answers the plug-in's import calls from an in-memory store. The static callbacks receive no
 * object, so they reach the site through `current`, which the constructor sets, and refuse when
 * there is none. Callbacks and lookups share one lock, and lookups hand out copies.
 */
#include "info_site.h"

#include <cstring>

namespace AmiHost {

namespace {
InfoSite* current = nullptr;
}

InfoSite::InfoSite() {
  std::memset(&table, 0, sizeof table);
  table.size = sizeof table;
  table.SetCategoryName = &InfoSite::SetCategoryName;
  table.AddStockNew = &InfoSite::AddStockNew;
  current = this;
}

InfoSite::~InfoSite() {
  // If a newer site has taken over, its registration must survive the end of this one.
  if (current == this) current = nullptr;
}

void InfoSite::RefuseAdds(bool refuse) {
  std::lock_guard<std::mutex> guard(lock);
  refuseAdds = refuse;
}

bool InfoSite::CategoryName(int kind, int index, std::string& name) const {
  std::lock_guard<std::mutex> guard(lock);
  const auto found = categories.find({kind, index});
  if (found == categories.end()) return false;
  name = found->second;
  return true;
}

size_t InfoSite::CategoryCalls() const {
  std::lock_guard<std::mutex> guard(lock);
  return categoryCalls;
}

std::vector<std::string> InfoSite::AddedTickers() const {
  std::lock_guard<std::mutex> guard(lock);
  return added;
}

bool InfoSite::Stock(const std::string& ticker, HostStockInfo& out) const {
  std::lock_guard<std::mutex> guard(lock);
  const auto found = stocks.find(ticker);
  if (found == stocks.end()) return false;
  out = found->second;
  return true;
}

int __cdecl InfoSite::SetCategoryName(int kind, int index, const char* name) {
  if (!current) return 0;
  std::lock_guard<std::mutex> guard(current->lock);
  ++current->categoryCalls;
  current->categories[{kind, index}] = name ? name : "";
  return 1;
}

HostStockInfo* __cdecl InfoSite::AddStockNew(const char* ticker) {
  if (!current || !ticker) return nullptr;
  std::lock_guard<std::mutex> guard(current->lock);
  // Noted before the refusal test, so refused tickers are listed as well.
  current->added.push_back(ticker);
  if (current->refuseAdds) return nullptr;
  // A new instrument starts as the host makes it: its ticker, the rest 0.
  auto inserted = current->stocks.emplace(ticker, HostStockInfo());
  HostStockInfo& record = inserted.first->second;
  // Only a new entry is cleared; a repeated ticker gets its existing record back with the fields
  // already filled in.
  if (inserted.second) {
    std::memset(&record, 0, sizeof record);
    // Copying one byte less than the field keeps the final zero, so a long ticker is cut but still
    // terminated.
    std::strncpy(record.ticker, ticker, sizeof record.ticker - 1);
  }
  return &record;
}

}  // namespace AmiHost
