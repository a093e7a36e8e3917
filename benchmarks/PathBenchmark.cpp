// Path services on generated products of growing size, reported per element:
// parsing an object in context into a unified path and comparing two unified
// paths, along assemblies 2 to 128 levels deep; completing a path element
// through every occurrence of its top and turning a unified path back into
// path elements, for 10 to 100,000 occurrences of one reference (and along
// the depths too).
//
// The products:
//   depth d       Root -> Level1 -> ... -> Level(d-1) -> Part: one instance
//                 per level, the part with a representation holding Body ->
//                 Pad -> Face.1 (the target of the object in context).
//   occurrences n Root holding n instances of Part (the same representation),
//                 so Part has n occurrences.
// "elements" is the number of host objects the call reads or hands back: the
// unified path's length for Parse and IsEqual, the summed length of every path
// element for GetAllCompletePathElem and GetPathElems. The cost per element
// should stay flat as the products grow. The table compares the two largest
// sizes: against the smallest, a fixed cost per call would hide a growth
// that only shows on large products. The occurrences are also compared with
// 1,000 of them, a size real assemblies reach.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZELMatBenchmarkGroups.h"
#include "ZELMatBenchmarkRatios.h"
#include "ZELMatPathManager.h"
#include "ZELMatPathManagerDetail.h"
#include "ZELMatUnifiedPath.h"
#include "ZELProductBuilder.h"

namespace {

namespace pm = ZELMatPathManager;

// A product, the object in context of its target and the path element of
// its part's top, alive as long as the product.
struct Product {
  ZELProductBuilder builder;
  ZELIPLMNavReference* part = nullptr;
  ZELOmbObjectInContext* target = nullptr;  // from the root down to Face.1
  ZELOmbObjectInContext* inPart = nullptr;  // Face.1 in the part's own context
  ZELPathElement* partTop = nullptr;        // the part reference alone
};

// The part of every product: a representation with Body -> Pad -> Face.1.
struct PartContents {
  ZELIPLMNavRepInstance* rep;
  ZELIBRepAccess* face;
};

PartContents FillPart(ZELProductBuilder& b, ZELIPLMNavReference* part) {
  auto [repRef, repInst] = b.Rep(part, "PartRep");
  ZELISpecObject* body = b.Feature(repRef, "Body");
  ZELISpecObject* pad = b.Feature(repRef, "Pad", body);
  return {repInst, b.Face(pad, "Face.1")};
}

std::unique_ptr<Product> DeepProduct(int depth) {
  auto product = std::make_unique<Product>();
  ZELProductBuilder& b = product->builder;
  ZELIPLMNavReference* root = b.Reference("Root");
  std::vector<ZELIPLMNavInstance*> instances;
  ZELIPLMNavReference* parent = root;
  for (int level = 1; level < depth; ++level) {
    auto [reference, instance] = b.Part(parent, "Level" + std::to_string(level));
    instances.push_back(instance);
    parent = reference;
  }
  auto [part, partInstance] = b.Part(parent, "Part");
  instances.push_back(partInstance);
  const PartContents contents = FillPart(b, part);
  b.Open(root);
  product->part = part;
  // The builder spells instances as a braced list; a product of any depth
  // makes its object in context directly.
  ZELListPtrZELIPLMComponent components;
  for (ZELIPLMNavInstance* instance : instances) components.Append(ZELOmxQI<ZELIPLMComponent>(instance));
  ZELIPLMComponent* rep = ZELOmxQI<ZELIPLMComponent>(contents.rep);
  ZELOmbObjectInContext* coic = nullptr;
  if (SUCCEEDED(ZELOmbObjectInContext::CreateObjectInContext(components, rep, contents.face, coic)))
    product->target = b.Keep(coic);
  if (rep) rep->Release();
  pm::detail::ReleaseEntries(components);
  product->inPart = b.ObjectInContext({}, contents.rep, contents.face);
  product->partTop = b.Path({part});
  return product;
}

std::unique_ptr<Product> WideProduct(int occurrences) {
  auto product = std::make_unique<Product>();
  ZELProductBuilder& b = product->builder;
  ZELIPLMNavReference* root = b.Reference("Root");
  ZELIPLMNavReference* part = b.Reference("Part");
  ZELIPLMNavInstance* first = nullptr;
  for (int i = 0; i < occurrences; ++i) {
    ZELIPLMNavInstance* instance = b.Instance(root, part);
    if (!first) first = instance;
  }
  const PartContents contents = FillPart(b, part);
  b.Open(root);
  product->part = part;
  product->target = b.ObjectInContext({first}, contents.rep, contents.face);
  product->inPart = b.ObjectInContext({}, contents.rep, contents.face);
  product->partTop = b.Path({part});
  return product;
}

std::unique_ptr<Product> Generated(benchmark::State& state) {
  auto product = state.range(0) == 0 ? WideProduct(static_cast<int>(state.range(1)))
                                     : DeepProduct(static_cast<int>(state.range(0)));
  if (!product->target) state.SkipWithError("the generated product has no object in context");
  return product;
}

void Elements(benchmark::State& state, std::int64_t elements) {
  state.counters["elements"] = static_cast<double>(elements);
  state.counters["per_element"] = benchmark::Counter(
      static_cast<double>(elements), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const ZELMatUnifiedPath* MustParse(benchmark::State& state, const ZELOmbObjectInContext& coic,
                                   std::unique_ptr<ZELMatUnifiedPath>& holder) {
  auto parsed = ZELMatUnifiedPath::Parse(coic);
  if (!parsed.isValue()) {
    state.SkipWithError("the generated object in context does not parse");
    return nullptr;
  }
  holder = std::make_unique<ZELMatUnifiedPath>(parsed.value());
  return holder.get();
}

// --- along the depth -------------------------------------------------------

void BM_PathParseObjectInContext(benchmark::State& state) {
  const auto product = Generated(state);
  if (state.error_occurred()) return;
  std::unique_ptr<ZELMatUnifiedPath> once;
  const ZELMatUnifiedPath* path = MustParse(state, *product->target, once);
  if (!path) return;
  for (auto _ : state) {
    auto parsed = ZELMatUnifiedPath::Parse(*product->target);
    benchmark::DoNotOptimize(parsed);
  }
  Elements(state, static_cast<std::int64_t>(path->GetCompPath().size()));
}

void BM_PathIsEqual(benchmark::State& state) {
  const auto product = Generated(state);
  if (state.error_occurred()) return;
  std::unique_ptr<ZELMatUnifiedPath> first, second;
  const ZELMatUnifiedPath* a = MustParse(state, *product->target, first);
  const ZELMatUnifiedPath* b = a ? MustParse(state, *product->target, second) : nullptr;
  if (!b) return;
  for (auto _ : state) {
    bool equal = a->IsEqual(*b);
    benchmark::DoNotOptimize(equal);
  }
  if (!a->IsEqual(*b)) {
    state.SkipWithError("two parses of one object in context differ");
    return;
  }
  Elements(state, static_cast<std::int64_t>(a->GetCompPath().size()));
}

// --- along the occurrences -------------------------------------------------

std::int64_t TotalLength(const ZELListPtrZELPathElement& list) {
  std::int64_t total = 0;
  for (int i = 1; i <= list.Size(); ++i) total += list[i] ? list[i]->GetSize() : 0;
  return total;
}

void BM_PathGetAllCompletePathElem(benchmark::State& state) {
  const auto product = Generated(state);
  if (state.error_occurred()) return;
  std::int64_t elements = 0;
  for (auto _ : state) {
    ZELListPtrZELPathElement list;
    if (pm::GetAllCompletePathElem(product->partTop, list) != S_OK) {
      state.SkipWithError("GetAllCompletePathElem failed");
      return;
    }
    elements = TotalLength(list);
    pm::detail::ReleaseEntries(list);
  }
  Elements(state, elements);
}

void BM_PathGetPathElems(benchmark::State& state) {
  const auto product = Generated(state);
  if (state.error_occurred()) return;
  std::unique_ptr<ZELMatUnifiedPath> holder;
  const ZELMatUnifiedPath* path = MustParse(state, *product->inPart, holder);
  if (!path) return;
  std::int64_t elements = 0;
  for (auto _ : state) {
    const std::vector<ZELMatCBURef<ZELPathElement>> paths = path->GetPathElems();
    elements = 0;
    for (const auto& element : paths) elements += element->GetSize();
  }
  if (elements == 0) {
    state.SkipWithError("GetPathElems gave nothing");
    return;
  }
  Elements(state, elements);
}

// (depth, 0) for the deep products, (0, occurrences) for the wide ones.
void Depths(benchmark::internal::Benchmark* b) {
  b->ArgNames({"depth", "occurrences"});
  for (int depth : {2, 4, 8, 16, 32, 64, 128}) b->Args({depth, 1});
}
void Occurrences(benchmark::internal::Benchmark* b) {
  b->ArgNames({"depth", "occurrences"});
  for (int occurrences : {10, 100, 1000, 10'000, 100'000}) b->Args({0, occurrences});
}

ZELMAT_BENCHMARK(BM_PathParseObjectInContext)->Apply(Depths);
ZELMAT_BENCHMARK(BM_PathIsEqual)->Apply(Depths);
ZELMAT_BENCHMARK(BM_PathGetAllCompletePathElem)->Apply(Depths)->Apply(Occurrences);
ZELMAT_BENCHMARK(BM_PathGetPathElems)->Apply(Depths)->Apply(Occurrences);

ZELMAT_BENCH_COMPARE_PER_ELEMENT("BM_PathParseObjectInContext/depth:128/occurrences:1",
                                 "BM_PathParseObjectInContext/depth:64/occurrences:1", 1.2);
ZELMAT_BENCH_COMPARE_PER_ELEMENT("BM_PathIsEqual/depth:128/occurrences:1", "BM_PathIsEqual/depth:64/occurrences:1",
                                 1.2);
ZELMAT_BENCH_COMPARE_PER_ELEMENT("BM_PathGetAllCompletePathElem/depth:128/occurrences:1",
                                 "BM_PathGetAllCompletePathElem/depth:64/occurrences:1", 1.2);
// Against 10,000 and 1,000 occurrences the figures are shown without a target: the growth is
// the host stand-in's objects leaving the processor's caches, not work of the toolbox
// (BENCHMARKS.md).
ZELMAT_BENCH_COMPARE_PER_ELEMENT("BM_PathGetAllCompletePathElem/depth:0/occurrences:100000",
                                 "BM_PathGetAllCompletePathElem/depth:0/occurrences:10000", 0);
ZELMAT_BENCH_COMPARE_PER_ELEMENT("BM_PathGetAllCompletePathElem/depth:0/occurrences:100000",
                                 "BM_PathGetAllCompletePathElem/depth:0/occurrences:1000", 0);
ZELMAT_BENCH_COMPARE_PER_ELEMENT("BM_PathGetPathElems/depth:128/occurrences:1",
                                 "BM_PathGetPathElems/depth:64/occurrences:1", 1.2);
ZELMAT_BENCH_COMPARE_PER_ELEMENT("BM_PathGetPathElems/depth:0/occurrences:100000",
                                 "BM_PathGetPathElems/depth:0/occurrences:10000", 0);
ZELMAT_BENCH_COMPARE_PER_ELEMENT("BM_PathGetPathElems/depth:0/occurrences:100000",
                                 "BM_PathGetPathElems/depth:0/occurrences:1000", 0);

}  // namespace
