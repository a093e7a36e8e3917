// The occurrence wrapper: locates a node of an occurrence tree from an
// occurrence, a path of instances or a path element (rules in
// ZELPLMOccurrenceWrapper.h).
#include "ZELPLMModel.h"

using namespace ZELPLMModel;

namespace {
// The instances from the root down to `node` (none for a root).
void AppendPathOfInstances(Occurrence* node, ZELListValZELBaseUnknown_var& out) {
  // The climb goes upward, so instances are collected leaf first and appended in reverse: for a
  // node two levels down the vector holds B, A and the list receives A, B.
  std::vector<Instance*> instances;
  for (Occurrence* o = node; o && o->instance; o = o->father) instances.push_back(o->instance);
  for (auto it = instances.rbegin(); it != instances.rend(); ++it) out.Append(ZELBaseUnknown_var(*it));
}

ZELIPLMNavOccurrence_var AsHandle(Occurrence* occurrence) {
  return ZELIPLMNavOccurrence_var::Adopt(Counted<ZELIPLMNavOccurrence>(occurrence));
}
ZELIPLMNavRepOccurrence_var AsHandle(RepOccurrence* repOccurrence) {
  return ZELIPLMNavRepOccurrence_var::Adopt(Counted<ZELIPLMNavRepOccurrence>(repOccurrence));
}
}  // namespace

// If ImplOf finds no occurrence, the members keep their initial values and `_built` stays unset,
// which GetPathOfInstances reports as E_FAIL.
ZELPLMOccurrenceWrapper::ZELPLMOccurrenceWrapper(const ZELIPLMNavOccurrence* occurrence) {
  Occurrence* node = ImplOf<Occurrence>(occurrence);
  if (!node) return;
  _built = true;
  _occurrence = AsHandle(node);
  _root = AsHandle(node->Root());
  AppendPathOfInstances(node, _instances);
}

ZELPLMOccurrenceWrapper::ZELPLMOccurrenceWrapper(const ZELIPLMNavOccurrence* occurrence,
                                                 const ZELListValZELBaseUnknown_var& instances)
    : ZELPLMOccurrenceWrapper(occurrence) {
  // Without a starting node the list is still worth keeping: `_built` lets GetPathOfInstances
  // return it, and `_lost` makes Descend record entries without searching for a node.
  if (!_built && instances.Size() > 0) {
    _built = true;
    _lost = true;
  }
  // The list counts from 1. Null entries are skipped and do not make the walk lost.
  for (int i = 1; i <= instances.Size(); ++i)
    if (!!instances[i]) Descend(instances[i]);
}

ZELPLMOccurrenceWrapper::ZELPLMOccurrenceWrapper(const ZELIPLMNavRepOccurrence* repOccurrence) {
  RepOccurrence* node = ImplOf<RepOccurrence>(repOccurrence);
  if (!node) return;
  _built = true;
  _repOccurrence = AsHandle(node);
  // Without a father there is no root, and the path consists of the rep instance alone.
  // `_occurrence` stays unset here, because at most one of the two node handles is set at a time.
  if (node->father) {
    _root = AsHandle(node->father->Root());
    AppendPathOfInstances(node->father, _instances);
  }
  _instances.Append(ZELBaseUnknown_var(node->repInstance));
}

ZELPLMOccurrenceWrapper::ZELPLMOccurrenceWrapper(const ZELPathElement* path) {
  if (!path) return;
  _built = true;
  _lost = true;  // until the walk finds a node
  for (int i = 1; i <= path->GetSize(); ++i) {
    ZELBaseUnknown* e = path->ElementAt(i);
    // ElementAt also gives null for an element marked missing, so the walk stops there with the
    // state reached so far.
    if (!e) break;
    // An occurrence replaces the whole state, including `_lost` and the instances gathered so far.
    // For occurrences root, A, B followed by an instance C, the state is that of B when C is
    // descended.
    if (Occurrence* occurrence = ImplOf<Occurrence>(e)) {
      *this = ZELPLMOccurrenceWrapper(ZELIPLMNavOccurrence_var(occurrence));
      continue;
    }
    if (RepOccurrence* repOccurrence = ImplOf<RepOccurrence>(e)) {
      *this = ZELPLMOccurrenceWrapper(ZELIPLMNavRepOccurrence_var(repOccurrence));
      break;
    }
    if (!!ZELIPLMNavInstance_var(e)) {
      Descend(e);
      continue;
    }
    if (!!ZELIPLMNavRepInstance_var(e)) {
      Descend(e);
      break;
    }
    // A reference gives a starting node only in first position, where the first of its root
    // occurrences is taken. Further down it is passed over. With no root open the walk goes on
    // lost, and later instances are merely recorded.
    if (ZELIPLMNavReference_var reference(e); !!reference) {
      if (i == 1) {
        ZELOmxBaseVector roots;
        ZELRootOccurrenceMgr().GetRootOccList(reference, ZELRootOccurrenceMgr::AllRoots, roots);
        if (roots.Size() > 0) {
          _root = ZELIPLMNavOccurrence_var(roots.At(0));
          _occurrence = _root;
          _lost = false;
        }
      }
      continue;
    }
    break;
  }
}

// The entry is appended before any check, so the path of instances stays complete even when the
// node cannot be found.
void ZELPLMOccurrenceWrapper::Descend(const ZELBaseUnknown* entry) {
  _instances.Append(ZELBaseUnknown_var(entry));
  if (_lost) return;
  // Nothing lies below a rep occurrence, so a further entry after one makes the walk lost.
  Occurrence* current = _repOccurrence ? nullptr : ImplOf<Occurrence>(_occurrence.get());
  if (!current) {
    _lost = true;
    return;
  }
  if (Instance* instance = ImplOf<Instance>(entry); instance && !!ZELIPLMNavInstance_var(entry)) {
    if (Occurrence* child = current->ChildOf(instance)) {
      _occurrence = AsHandle(child);
      return;
    }
  } else if (RepInstance* repInstance = ImplOf<RepInstance>(entry); repInstance && !!ZELIPLMNavRepInstance_var(entry)) {
    for (RepOccurrence* rep : current->reps) {
      if (rep->repInstance == repInstance) {
        _repOccurrence = AsHandle(rep);
        _occurrence = nullptr;
        return;
      }
    }
  }
  // The handles keep the last node found, so the methods that answer about the node must test
  // `_lost` before using them.
  _lost = true;
}

// Appends to the caller's list without clearing it. A lost wrapper still succeeds, since the
// recorded instances do not depend on a node.
HRESULT ZELPLMOccurrenceWrapper::GetPathOfInstances(ZELListValZELBaseUnknown_var& instances) const {
  if (!_built) return E_FAIL;
  for (int i = 1; i <= _instances.Size(); ++i) instances.Append(_instances[i]);
  return S_OK;
}

// The caller receives its own reference and must release it. The root is returned even when the
// walk below it got lost.
ZELIPLMNavOccurrence* ZELPLMOccurrenceWrapper::GetRootOccurrence() const {
  if (!_root) return nullptr;
  _root->AddRef();
  return _root.get();
}

ZELIPLMComponent* ZELPLMOccurrenceWrapper::GetRelatedReference() const {
  if (_lost) return nullptr;
  if (RepOccurrence* rep = ImplOf<RepOccurrence>(_repOccurrence.get()))
    return Counted<ZELIPLMComponent>(rep->repInstance->instanced);
  if (Occurrence* occurrence = ImplOf<Occurrence>(_occurrence.get()))
    return Counted<ZELIPLMComponent>(occurrence->reference);
  return nullptr;
}

// `out` must be null on entry and stays null on failure. On success the caller owns the new path,
// which runs from the root to the node and then through the elements of `seed`.
HRESULT ZELPLMOccurrenceWrapper::BuildPathElement(const ZELPathElement* seed, ZELPathElement*& out) const {
  if (out) return E_INVALIDARG;
  if (_lost) return E_FAIL;
  std::vector<ZELPLMObject*> chain;  // leaf first
  Occurrence* above = nullptr;
  if (RepOccurrence* rep = ImplOf<RepOccurrence>(_repOccurrence.get())) {
    chain.push_back(rep);
    above = rep->father;
  } else {
    above = ImplOf<Occurrence>(_occurrence.get());
  }
  if (chain.empty() && !above) return E_FAIL;
  if (!chain.empty() && chain.front()->HasFault(ZELPLMFault::BuildPathGivesNone)) return E_FAIL;
  if (chain.empty() && above->HasFault(ZELPLMFault::BuildPathGivesNone)) return E_FAIL;
  // Climbing from `above` adds the fathers after the leaf; the reverse loop below then puts the
  // root on top, each AddChildElement inserting under the previous element.
  for (Occurrence* o = above; o; o = o->father) chain.push_back(o);

  auto* path = new ZELPathElement();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    ZELBaseUnknown* element =
        (*it)->FindInterface(ImplOf<RepOccurrence>(*it) ? IID_ZELIPLMNavRepOccurrence : IID_ZELIPLMNavOccurrence);
    path->AddChildElement(element ? element : *it);
  }
  // Missing seed elements read as null and are skipped. A seed that starts with the leaf does not
  // double it, because AddChildElement refuses to repeat its neighbour.
  if (seed)
    for (int i = 1; i <= seed->GetSize(); ++i)
      if (ZELBaseUnknown* e = seed->ElementAt(i)) path->AddChildElement(e);
  out = path;
  return S_OK;
}

int ZELPLMOccurrenceWrapper::IsRepOccurrence() const { return !_lost && !!_repOccurrence ? 1 : 0; }

// E_FAIL covers both a wrapper without an occurrence and an occurrence that lacks the requested
// interface; `*out` is null in either case.
HRESULT ZELPLMOccurrenceWrapper::GetPLMNavOccurrenceObject(const ZELGUID& iid, void** out) const {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (_lost || !_occurrence) return E_FAIL;
  *out = ZELOmxQI(_occurrence.get(), iid);
  return *out ? S_OK : E_FAIL;
}

HRESULT ZELPLMOccurrenceWrapper::GetPLMNavRepOccurrenceObject(const ZELGUID& iid, void** out) const {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (_lost || !_repOccurrence) return E_FAIL;
  *out = ZELOmxQI(_repOccurrence.get(), iid);
  return *out ? S_OK : E_FAIL;
}
