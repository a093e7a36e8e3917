// ZELIOmbFunctionCall: a behaviour call resolved on an object
// (ZELIOmbFunctionCallFactory::CreateFunctionCall).
//
// Behaviours of topology are implemented once per original cell, and the
// call object is that implementation: two calls resolved for the same cell
// are the same component, so ZELComCmp(callA, callB) tells whether two handles
// designate the same original cell.
//
//   ZELBaseUnknown* impl = call->GetImplementingObject();   // counted
#pragma once

#include "ZELVar.h"

class ExportedByZELHostPlatform ZELIOmbFunctionCall : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(ZELIOmbFunctionCall, ZELBaseUnknown)
  // The object whose implementation answers the call, counted.
  virtual ZELBaseUnknown* GetImplementingObject() const = 0;
};

#define IID_ZELIOmbFunctionCall (ZELIOmbFunctionCall::ClassId())
using ZELIOmbFunctionCall_var = ZELVar<ZELIOmbFunctionCall>;
