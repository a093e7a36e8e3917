// ZELIOmbFunctionCallFactory: resolves a behaviour contract on an object.
//
// The host registers the component "DelegateFactory" (ZELInstantiateComponent)
// that offers this interface.
//
//   ZELIOmbFunctionCallFactory* factory = nullptr;
//   ZELInstantiateComponent(ZELDelegateFactoryName, IID_ZELIOmbFunctionCallFactory, (void**)&factory);
//   ZELIOmbFunctionCall_var call;
//   ZELILinkableObject_var link;                        // no link context
//   if (factory) { factory->CreateFunctionCall(handle, function, call, link); factory->Release(); }
//
// Resolution: for a topological handle (ZELIBRepAccess), the call is the one of
// the original cell it designates (following images back to the cell they come
// from), so every handle on one cell, or on an image of it, gets the same call
// object. Objects without behaviours get no call.
//
// Results: S_OK with `call` set; E_INVALIDARG when the object or the function
// is null or `call` is not null on entry (then left alone); E_FAIL with `call`
// null when the object has no behaviour. `link` is accepted for the host's
// signature; a null link means "no link context", the only use made of it.
#pragma once

#include "ZELILinkableObject.h"
#include "ZELIOmbFunction.h"
#include "ZELIOmbFunctionCall.h"

// The registered name of the host's function-call factory component.
inline constexpr const char* ZELDelegateFactoryName = "DelegateFactory";

class ExportedByZELHostPlatform ZELIOmbFunctionCallFactory : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(ZELIOmbFunctionCallFactory, ZELBaseUnknown)
  virtual HRESULT CreateFunctionCall(const ZELBaseUnknown* object, const ZELIOmbFunction* function,
                                     ZELIOmbFunctionCall_var& call, const ZELILinkableObject_var& link) const = 0;
};

#define IID_ZELIOmbFunctionCallFactory (ZELIOmbFunctionCallFactory::ClassId())
using ZELIOmbFunctionCallFactory_var = ZELVar<ZELIOmbFunctionCallFactory>;

namespace ZELPLMBehaviours {
// (Re-)registers the "DelegateFactory" component; it is registered when the
// host platform library is loaded. Tests that unregister it
// (ZELHostRegistry::UnregisterComponent) call this to restore it.
ExportedByZELHostPlatform void RegisterDelegateFactory();
}  // namespace ZELPLMBehaviours
