// PLMIOmbVirtualObjectDescriptor: a descriptor that stands for an object in
// context (a selection kept across sessions).
//
//   PLMIOmbVirtualObjectDescriptor* vod = ZELCreateVirtualObjectDescriptor(coic);   // counted
//   ZELOmbObjectInContext* c = vod->GetObjectInContext();                           // counted or null
//   ...; if (c) c->Release(); vod->Release();
#pragma once

#include "ZELOmbObjectInContext.h"

class ExportedByZELHostPlatform PLMIOmbVirtualObjectDescriptor : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(PLMIOmbVirtualObjectDescriptor, ZELBaseUnknown)
  // The object in context it stands for (always the same object), counted, or null.
  virtual ZELOmbObjectInContext* GetObjectInContext() const = 0;
};

#define IID_PLMIOmbVirtualObjectDescriptor (PLMIOmbVirtualObjectDescriptor::ClassId())
using PLMIOmbVirtualObjectDescriptor_var = ZELVar<PLMIOmbVirtualObjectDescriptor>;

// A new descriptor of `coic` (which it references; null gives a descriptor of
// nothing), with one reference for the caller.
ExportedByZELHostPlatform PLMIOmbVirtualObjectDescriptor* ZELCreateVirtualObjectDescriptor(
    const ZELOmbObjectInContext* coic);
