// ZELIAlias: the display name of a host object.
//
// Named objects of the product model answer it: references ("Bracket"),
// instances ("Bracket.1"), representations, occurrences (the alias of their
// instance, or of their reference for a root), features, topological cells
// and handles ("Face.1"), proxies.
//
//   ZELIAlias_var alias(object);                 // null when the object has no name
//   if (!!alias) std::cout << alias->GetAliasText().ConvertToChar();
#pragma once

#include "ZELUnicodeString.h"
#include "ZELVar.h"

class ExportedByZELHostPlatform ZELIAlias : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(ZELIAlias, ZELBaseUnknown)
  virtual ZELUnicodeString GetAliasText() const = 0;
};

#define IID_ZELIAlias (ZELIAlias::ClassId())
using ZELIAlias_var = ZELVar<ZELIAlias>;
