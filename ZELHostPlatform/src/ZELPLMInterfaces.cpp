// Identities of the PLM navigation interfaces.
#include "ZELPLMNavigation.h"

// Gives the PLM interfaces their identities and offers the one way from an interface pointer back
// to the object that implements it. Fault injection builds on that way back, so a fault set
// through one interface of an object is seen by its other interfaces.
ZEL_DEFINE_INTERFACE(ZELIAlias)
ZEL_DEFINE_INTERFACE(ZELIPLMNavEntity)
ZEL_DEFINE_INTERFACE(ZELIAdpPLMIdentificator)
ZEL_DEFINE_INTERFACE(ZELIPLMComponent)
ZEL_DEFINE_INTERFACE(ZELIPLMNavReference)
ZEL_DEFINE_INTERFACE(ZELIPLMNavInstance)
ZEL_DEFINE_INTERFACE(ZELIPLMNavRepReference)
ZEL_DEFINE_INTERFACE(ZELIPLMNavRepInstance)
ZEL_DEFINE_INTERFACE(ZELIPLMNavOccurrence)
ZEL_DEFINE_INTERFACE(ZELIPLMNavRepOccurrence)
ZEL_DEFINE_INTERFACE(ZELIPrdObject)
ZEL_DEFINE_INTERFACE(ZELISpecObject)
ZEL_DEFINE_INTERFACE(ZELIBRepAccess)
ZEL_DEFINE_INTERFACE(ZELIMmiGeometryAccess)
ZEL_DEFINE_INTERFACE(ZELIBuildPath)
ZEL_DEFINE_INTERFACE(ZELIInstance)
ZEL_DEFINE_INTERFACE(ZELIOmbProxy)
ZEL_DEFINE_INTERFACE(ZELILinkableObject)
ZEL_DEFINE_INTERFACE(ZELICkeObject)
ZEL_DEFINE_INTERFACE(ZELIOmbFunction)
ZEL_DEFINE_INTERFACE(ZELIOmbFunctionCall)
ZEL_DEFINE_INTERFACE(ZELIOmbFunctionCallFactory)
ZEL_DEFINE_INTERFACE(ZELIOccurrenceServices3)
ZEL_DEFINE_INTERFACE(PLMIOmbVirtualObjectDescriptor)
ZEL_DEFINE_INTERFACE(ZELPathElement)
ZEL_DEFINE_INTERFACE(ZELOmbObjectInContext)

ZELPLMObject* ZELPLMObjectOf(const ZELBaseUnknown* object) {
  // The result is uncounted, so callers must not release it. An object of another implementation
  // gives null through the dynamic_cast.
  return object ? dynamic_cast<ZELPLMObject*>(object->GetImpl(0)) : nullptr;
}

bool ZELPLMInjectFault(const ZELBaseUnknown* object, ZELPLMFault fault, bool on) {
  ZELPLMObject* impl = ZELPLMObjectOf(object);
  // False tells the caller that no fault was set, either for a null pointer or for a foreign
  // object.
  if (!impl) return false;
  impl->InjectFault(fault, on);
  return true;
}
