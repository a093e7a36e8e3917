// ZELCkeObjectAttrReadServices: reads a knowledge attribute of an object as
// text.
//
//   ZELUnicodeString discipline;                        // stays empty when absent
//   HRESULT rc = ZELCkeObjectAttrReadServices::GetValueAsString(ZELICkeObject_var(rep),
//                                                               "V_discipline", discipline);
//
// Results: S_OK with the value; E_INVALIDARG for a null handle; E_FAIL when
// the object has no such attribute. On failure `value` is left unchanged.
#pragma once

#include "ZELICkeObject.h"

class ExportedByZELHostPlatform ZELCkeObjectAttrReadServices {
 public:
  static HRESULT GetValueAsString(const ZELICkeObject_var& object, const ZELUnicodeString& attribute,
                                  ZELUnicodeString& value);
};
