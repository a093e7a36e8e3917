// Creating components by name.
//
// The stand-in keeps a registry of component factories; a module registers a
// factory under a name, and ZELInstantiateComponent builds a new instance and
// queries it for the requested interface.
//
//   ZELIOmbFunctionCallFactory* f = nullptr;
//   if (SUCCEEDED(ZELInstantiateComponent("DelegateFactory", IID_ZELIOmbFunctionCallFactory, (void**)&f)) && f) {
//     ...; f->Release();
//   }
#pragma once

#include <functional>

#include "ZELComponent.h"

// Builds an instance of component `name` and puts it, queried for `iid`, in
// *out with one reference. Unknown names or interfaces give E_FAIL and null.
ExportedByZELHostPlatform HRESULT ZELInstantiateComponent(const char* name, const ZELGUID& iid, void** out);

namespace ZELHostRegistry {
// The factory returns a new component with a count of 1 (or null).
using Factory = std::function<ZELComponent*()>;
ExportedByZELHostPlatform void RegisterComponent(const char* name, Factory factory);
ExportedByZELHostPlatform void UnregisterComponent(const char* name);
}  // namespace ZELHostRegistry
