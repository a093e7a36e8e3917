// ZELICkeObject: the knowledge view of an object: named attributes with text
// values (V_discipline, V_usage on representation references...). PLM
// components answer it. Read attributes through ZELCkeObjectAttrReadServices.
//
//   ZELUnicodeString usage;
//   ZELCkeObjectAttrReadServices::GetValueAsString(ZELICkeObject_var(rep), "V_usage", usage);
#pragma once

#include "ZELUnicodeString.h"
#include "ZELVar.h"

class ExportedByZELHostPlatform ZELICkeObject : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(ZELICkeObject, ZELBaseUnknown)
  // S_OK and the value when the object has attribute `name`; otherwise E_FAIL
  // and `value` unchanged.
  virtual HRESULT GetAttributeValue(const ZELUnicodeString& name, ZELUnicodeString& value) const = 0;
};

#define IID_ZELICkeObject (ZELICkeObject::ClassId())
using ZELICkeObject_var = ZELVar<ZELICkeObject>;
