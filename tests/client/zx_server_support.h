// ZxServer objects for the in-process tests of the client library: made as
// the DLL makes them, with an IDispatch-only event sink advised.
#ifndef ZX_TESTS_CLIENT_ZX_SERVER_SUPPORT_H
#define ZX_TESTS_CLIENT_ZX_SERVER_SUPPORT_H

#include <gtest/gtest.h>

#include <windows.h>
#include <ocidl.h>

#include "com_ptr.h"
#include "event_recorder.h"
#include "object.h"
#include "zx_server.h"

namespace clienttest {

inline comkit::ComPtr<comkit::Object<zxcln::ZxServer>> MakeServer()
{
    comkit::ComPtr<comkit::Object<zxcln::ZxServer>> made;
    EXPECT_EQ(S_OK, comkit::MakeObject(made));
    return made;
}

// A recorder advised on object's _IZxClient point.
inline comkit::ComPtr<comkit::Object<EventRecorder>> AdviseRecorder(zxcln::ZxServer* object)
{
    comkit::ComPtr<comkit::Object<EventRecorder>> recorder;
    comkit::MakeObject(recorder);
    comkit::ComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(S_OK, object->GetUnknown()->QueryInterface(IID_IConnectionPointContainer, container.put_void()));
    comkit::ComPtr<IConnectionPoint> point;
    EXPECT_EQ(S_OK, container->FindConnectionPoint(DIID__IZxClient, point.put()));
    DWORD cookie = 0;
    EXPECT_EQ(S_OK, point->Advise(recorder->GetUnknown(), &cookie));
    return recorder;
}

}  // namespace clienttest

#endif
