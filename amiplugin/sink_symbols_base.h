// ZarnoDts::CSymbolsSinkBase: the base of both symbol sinks (the import's
// and the symbol directory's), which answer the same request.
#ifndef ZX_AMIPLUGIN_SINK_SYMBOLS_BASE_H
#define ZX_AMIPLUGIN_SINK_SYMBOLS_BASE_H

#include <windows.h>

#include "object.h"
#include "zarnocom2.h"

namespace ZarnoDts {

class CSymbolsSinkBase : public IZxSymbols {
 public:
  STDMETHOD(SetSymbols)(ZxSymbol* symbols, LONG count) override = 0;

 protected:
  virtual ~CSymbolsSinkBase() = default;
};

}  // namespace ZarnoDts

template <>
struct comkit::interface_id<ZarnoDts::CSymbolsSinkBase> {
  static const IID& get() { return IID_IZxSymbols; }
};

#endif
