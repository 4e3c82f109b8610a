// _IZxClient events fired per second to K in-process sinks that implement
// only IDispatch, as a script engine's sink does (a tool, not a test;
// scripts/bench-events runs it). Three events of different weight: AddTick
// (6 arguments, one text), SetMyOrder (16 arguments, four texts) and
// UpdateQuote (23 arguments, one text). Reported, not judged.
//
//   bench_event_firing.exe [events per run]
#include <windows.h>
#include <ocidl.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_clock.h"
#include "bstr.h"
#include "com_ptr.h"
#include "connection_point_container.h"
#include "object.h"
#include "proxy_izxclient.h"

namespace {

const int kSinkCounts[] = {1, 10};

// The firing side, as the automation object holds it.
class Firing
    : public comkit::implements<Firing, comkit::ConnectionPointContainer<Firing, zxcln::Proxy_IZxClient<Firing>>>,
      public zxcln::Proxy_IZxClient<Firing> {};

// Counts its events; reads the first argument as a sink would.
class CountingSink : public comkit::implements<CountingSink, _IZxClient> {
public:
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        count += params->cArgs > 0;
        return S_OK;
    }
    long count = 0;
};

template <class Fire>
void Run(const char* name, long events, Fire fire)
{
    for (int sinks : kSinkCounts) {
        comkit::ComPtr<comkit::NoLockObject<Firing>> firing;
        comkit::MakeObject(firing);
        comkit::ComPtr<IConnectionPointContainer> container;
        firing->QueryInterface(IID_IConnectionPointContainer, container.put_void());
        comkit::ComPtr<IConnectionPoint> point;
        container->FindConnectionPoint(DIID__IZxClient, point.put());
        std::vector<comkit::ComPtr<comkit::NoLockObject<CountingSink>>> advised(sinks);
        for (auto& sink : advised) {
            comkit::MakeObject(sink);
            DWORD cookie = 0;
            point->Advise(sink->GetUnknown(), &cookie);
        }
        const double start = bench::Now();
        for (long i = 0; i < events; ++i)
            fire(*firing.get(), i);
        const double seconds = bench::Now() - start;
        long delivered = 0;
        for (auto& sink : advised)
            delivered += sink->count;
        std::printf("  %-12s %2d sink%s: %10.0f events/s fired, %10.0f calls/s delivered (%ld calls)\n", name,
                    sinks, sinks == 1 ? " " : "s", events / seconds, delivered / seconds, delivered);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const long events = argc > 1 ? std::atol(argv[1]) : 200000;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::printf("_IZxClient events fired in process to K IDispatch-only sinks, %ld events a run\n", events);
    {
        comkit::Bstr sber(L"SBER"), tradeno(L"5000001"), portfolio(L"DEMO01"), id(L"1000001");
        Run("AddTick", events, [&](Firing& f, long i) {
            f.Fire_AddTick(sber.get(), 40953.5, 100.25 + i % 7, 10, tradeno.get(), 1);
        });
        Run("SetMyOrder", events, [&](Firing& f, long i) {
            f.Fire_SetMyOrder(i % 100, 100, portfolio.get(), sber.get(), 1, 1, 2, 1, 101.5, 10, 0, 3, 40953.5,
                              id.get(), id.get(), 7);
        });
        Run("UpdateQuote", events, [&](Firing& f, long i) {
            f.Fire_UpdateQuote(sber.get(), 40953.5, 1, 2, 3, 4, 5 + i % 7, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                               17, 18, 1, 19, 20);
        });
    }
    CoUninitialize();
    return 0;
}
