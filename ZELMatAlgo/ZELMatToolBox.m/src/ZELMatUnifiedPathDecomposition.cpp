// The decomposition of an object in context into the three parts of a
// unified path: the product structure, the chain of components up to the one
// that owns the target, and the target's own chain.
//
// Each part is collected in the order the host hands it out and the two
// chains, gathered bottom-up, are reversed at the end. Host pointers are
// adopted by handles as soon as they are handed out, so a missing interface,
// object or list at any step only leaves elements out and never leaks.
#include <vector>

#include "ZELMatPathManager.h"
#include "ZELMatPathManagerDetail.h"
#include "ZELMatUnifiedPath.h"

using namespace ZELMatPathManager::detail;

namespace {

using Element = ZELMatUnifiedPath::Element;

// Appends a counted reference on `object` when it exists.
void Add(std::vector<Element>& part, const ZELBaseUnknown* object) {
  if (object) part.emplace_back(const_cast<ZELBaseUnknown*>(object));
}

// The target's chain of objects, bottom-up, and the component that owns the
// target (null when there is none).
void TargetChain(const ZELOmbObjectInContext& coic, std::vector<Element>& chain, ZELIPLMComponent_var& owner) {
  ZELBaseUnknown_var target = Adopt(coic.GetTargetObject(CLSID_ZELBaseUnknown));
  if (target == NULL_var) return;

  ZELISpecObject_var spec(target);
  const ZELIBRepAccess_var cell(target);
  const ZELIOmbProxy_var proxy(target);
  const ZELIBuildPath_var builder(target);

  if (cell != NULL_var) {
    Add(chain, cell);
    target = Adopt(cell->GetOwnerObject());
    if (spec == NULL_var) spec = ZELISpecObject_var(target);
  }
  if (spec != NULL_var) {
    Add(chain, spec);
    for (ZELISpecObject_var father = Adopt(spec->GetFatherSpec()); father != NULL_var;
         father = Adopt(father->GetFatherSpec())) {
      Add(chain, father);
    }
  } else if (proxy != NULL_var && builder != NULL_var) {
    const ZELPathElement_var seed = Adopt(new ZELPathElement(nullptr));
    ZELPathElement* built = nullptr;
    builder->BuildPathFrom(seed, built);
    if (const ZELPathElement_var path = Adopt(built); path != NULL_var) {
      path->InitToLeafElement();
      while (ZELBaseUnknown* element = path->NextFatherElement()) Add(chain, element);
    }
  }

  if (const ZELILinkableObject_var linkable(target); linkable != NULL_var) {
    owner = Adopt(ZELPLMComponentInterfacesServices::GetPLMComponentOf(linkable));
  }
}

// Adds holding reference (unless it repeats the last element), the
// instance itself and the reference it instantiates.
void AddInstanceStep(std::vector<Element>& part, const ZELBaseUnknown* holder, const ZELBaseUnknown* instance,
                     const ZELBaseUnknown* instanced) {
  const ZELIPLMComponent_var holding(holder);
  if (holding != NULL_var && (part.empty() || !ZELComCmp(part.back().get(), holding))) Add(part, holding);
  Add(part, instance);
  Add(part, ZELIPLMComponent_var(instanced));
}

std::vector<Element> StructurePart(const ZELOmbObjectInContext& coic) {
  std::vector<Element> part;
  ZELListPtrZELIPLMComponent components;
  ScopedEntries guard(components);
  coic.ListPathComponents(components);
  const ZELIPLMComponent_var rep = Adopt(coic.GetRepComponent());

  for (int i = 1; i <= components.Size(); ++i) {
    ZELIPLMComponent* entry = components[i];
    if (!entry) continue;
    if (const ZELIPLMNavInstance_var instance(entry); instance != NULL_var) {
      AddInstanceStep(part, Adopt(instance->GetAggregatingReference()), entry,
                      Adopt(instance->GetInstancedReference()));
    }
    components[i] = nullptr;
    entry->Release();
  }

  if (const ZELIPLMNavRepInstance_var repInstance(rep); repInstance != NULL_var) {
    AddInstanceStep(part, Adopt(repInstance->GetAggregatingReference()), rep,
                    Adopt(repInstance->GetInstancedReference()));
  }
  return part;
}

}  // namespace

std::vector<Element> ZELMatUnifiedPath::Decompose(const ZELOmbObjectInContext& coic) {
  std::vector<Element> targetChain;
  ZELIPLMComponent_var owner;
  TargetChain(coic, targetChain, owner);

  std::vector<Element> path = StructurePart(coic);

  // From the owner of the target up to the end of the structure (or to a
  // product reference when there is no structure).
  std::vector<Element> contextChain;
  const ZELBaseUnknown* const last = path.empty() ? nullptr : path.back().get();
  for (ZELIPLMComponent_var component = owner; component != NULL_var;) {
    if (last && ZELComCmp(component, last)) break;
    Add(contextChain, component);
    if (!last && ZELIPLMNavReference_var(component) != NULL_var) break;
    const ZELIInstance_var instance(component);
    component = instance != NULL_var ? ZELIPLMComponent_var(Adopt(instance->GetOwner())) : NULL_var;
  }

  path.reserve(path.size() + contextChain.size() + targetChain.size());
  path.insert(path.end(), contextChain.rbegin(), contextChain.rend());
  path.insert(path.end(), targetChain.rbegin(), targetChain.rend());
  return path;
}
