// ZELIPLMNavEntity: marks the PLM entities of the product structure.
//
// References, instances, representation references and representation
// instances answer it; occurrences, path elements, objects in context and
// everything inside a representation (features, topology, proxies) do not.
// Callers only query it ("is this a PLM entity?").
//
//   if (!!ZELIPLMNavEntity_var(element)) { /* part of the product structure */ }
#pragma once

#include "ZELVar.h"

class ExportedByZELHostPlatform ZELIPLMNavEntity : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(ZELIPLMNavEntity, ZELBaseUnknown)
};

#define IID_ZELIPLMNavEntity (ZELIPLMNavEntity::ClassId())
using ZELIPLMNavEntity_var = ZELVar<ZELIPLMNavEntity>;
