// The host's PLM navigation services in one include: product structure,
// occurrences, paths, objects in context, identifiers, the representation
// interfaces (specification, topology, geometry, proxies), knowledge and
// behaviours.
//
//   #include "ZELPLMNavigation.h"
//   ZELIPLMNavOccurrence_var occ(object);
#pragma once

#include "PLMIOmbVirtualObjectDescriptor.h"
#include "ZELCkeObjectAttrReadServices.h"
#include "ZELIAdpPLMIdentificator.h"
#include "ZELIAlias.h"
#include "ZELIBRepAccess.h"
#include "ZELIBuildPath.h"
#include "ZELICkeObject.h"
#include "ZELIInstance.h"
#include "ZELILinkableObject.h"
#include "ZELIMmiGeometryAccess.h"
#include "ZELIOccurrenceServices3.h"
#include "ZELIOmbFunction.h"
#include "ZELIOmbFunctionCall.h"
#include "ZELIOmbFunctionCallFactory.h"
#include "ZELIOmbProxy.h"
#include "ZELIPLMComponent.h"
#include "ZELIPLMNavEntity.h"
#include "ZELIPLMNavInstance.h"
#include "ZELIPLMNavOccurrence.h"
#include "ZELIPLMNavReference.h"
#include "ZELIPLMNavRepInstance.h"
#include "ZELIPLMNavRepOccurrence.h"
#include "ZELIPLMNavRepReference.h"
#include "ZELIPrdObject.h"
#include "ZELISpecObject.h"
#include "ZELInstantiateComponent.h"
#include "ZELMmrContractFactoryServices.h"
#include "ZELOmbObjectInContext.h"
#include "ZELPLMComponentInterfacesServices.h"
#include "ZELPLMID.h"
#include "ZELPLMObject.h"
#include "ZELPLMOccurrenceWrapper.h"
#include "ZELPathElement.h"
#include "ZELRootOccurrenceMgr.h"
