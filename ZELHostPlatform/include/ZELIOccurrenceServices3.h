// ZELIOccurrenceServices3: queries over every occurrence tree of the session.
//
//   ZELOmxBaseVector instances;
//   instances._QuickAppend(&instance, 1);
//   ZELOmxBaseVector found;                                   // the iteration to fill
//   ZELIOccurrenceServices3::Get()->ListOccurrencesOfInstances(found, nullptr, instances, 4);
//   auto it = found.Iterator();
//   while (ZELBaseUnknown* item = it.nextItem()) { /* an occurrence of the instance */ }
//
// ListOccurrencesOfInstances appends, for each instance of `instances` in
// order, every occurrence that stands for it, in the order the occurrences
// were created (tree by tree, oldest root first, for trees opened after the
// structure was built). With a root given, only the
// occurrences of that root's tree are listed. Entries of `instances` that are
// not product instances are skipped. Results: S_OK; E_INVALIDARG for a mode
// other than 4 ("all occurrences, loaded or not", the only mode there is) or
// a root that is not an occurrence.
#pragma once

#include "ZELIPLMNavOccurrence.h"

class ZELIOccurrenceServices3;
using ZELIOccurrenceServices3_var = ZELVar<ZELIOccurrenceServices3>;

class ExportedByZELHostPlatform ZELIOccurrenceServices3 : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(ZELIOccurrenceServices3, ZELBaseUnknown)
  static constexpr int AllOccurrences = 4;

  // The session's occurrence services, held by the returned handle.
  static ZELIOccurrenceServices3_var Get();

  virtual HRESULT ListOccurrencesOfInstances(ZELOmxBaseVector& occurrences, const ZELIPLMNavOccurrence* root,
                                             const ZELOmxBaseVector& instances, int mode) const = 0;
};

#define IID_ZELIOccurrenceServices3 (ZELIOccurrenceServices3::ClassId())
