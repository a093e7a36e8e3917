// Tests of the path services: comparing objects and paths, completing,
// merging and truncating path elements, and the conversions between path
// elements, objects in context and occurrences, on the bike of
// PathFixtures.h. Every test also checks that the services release what they
// take (the fixture's ledger check), on success and on every failure code.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "PathFixtures.h"
#include "ZELMatPathManager.h"
#include "ZELMatPathManagerDetail.h"

using namespace pathtest;
namespace pm = ZELMatPathManager;

namespace {

using PathServices = PathTest<Bike>;

// Takes over the reference an out path arrives with instead of adding one. Declared after the
// row's LedgerBalance, the handle is destroyed before it, so the path is already released when the
// ledger is compared; a plain pointer here would show up as a leak.
ZELPathElement_var Held(ZELPathElement* counted) { return ZELPathElement_var::Adopt(counted); }

// The parts of an object in context, for comparison.
struct CoicParts {
  // From the top down, in the order ListPathComponents gives them. SameObjects compares index by
  // index, so a right set in the wrong order fails.
  Objects instances;
  // Null here or in the target means that the object in context must have none, which is checked
  // as strictly as a wrong one.
  const ZELBaseUnknown* rep;
  const ZELBaseUnknown* target;
};

// Reads the three parts back through the host's own accessors and compares them by identity, not
// with pm::CompareObj, so that an error in the service under test can't hide itself. The first
// part that differs ends the check and names itself in the message.
testing::AssertionResult HasParts(const ZELOmbObjectInContext* coic, const CoicParts& expected) {
  if (!coic) return testing::AssertionFailure() << "no object in context";
  ZELListPtrZELIPLMComponent instances;
  // The listed instances come with references that the list doesn't give back by itself. The guard
  // does so on every return below, including the early ones for a mismatch.
  pm::detail::ScopedEntries guard(instances);
  coic->ListPathComponents(instances);
  // Both getters hand over a counted pointer, hence Adopt. Building the handle the usual way would
  // add a second reference, and the caller's balance would not close.
  const ZELBaseUnknown_var rep = ZELBaseUnknown_var::Adopt(coic->GetRepComponent());
  const ZELBaseUnknown_var target = ZELBaseUnknown_var::Adopt(coic->GetTargetObject(CLSID_ZELBaseUnknown));
  if (auto r = SameObjects(EntriesOf(instances), expected.instances); !r) return r << " (instances)";
  if (!ZELComCmp(rep, expected.rep))
    return testing::AssertionFailure() << "representation " << Name(rep) << ", expected " << Name(expected.rep);
  if (!ZELComCmp(target, expected.target))
    return testing::AssertionFailure() << "target " << Name(target) << ", expected " << Name(expected.target);
  return testing::AssertionSuccess();
}

// --- CompareObj ---------------------------------------------------------------

TEST_F(PathServices, CompareObjTellsSameObjectsApart) {
  // Everything the rows need is built before the loop, because new objects change the ledger and
  // would upset a balance already running.
  Bike& p = P();
  ZELIBRepAccess* sameCell = B().Handle(p.face, "Face.1 again");
  ZELISpecObject* pocket = B().Feature(p.bracketRep, "Pocket.1", p.pad);
  // The image is a cell of Pocket.1 that carries on Face.1 of Pad.1. The two handles belong to
  // different features, so the expected match can't come from comparing owners; it has to come
  // from the behaviours.
  ZELIBRepAccess* image = B().Image(pocket, p.face, "Face.1 carried on");
  ZELIBRepAccess* otherFace = B().Face(p.pad, "Face.2");
  // A second handle on the Pad.1 object, through the base interface. The row using it expects
  // equality even though the static types of the two pointers differ.
  const ZELBaseUnknown_var padAsBase(p.pad);

  struct Case {
    const char* what;
    const ZELBaseUnknown* a;
    const ZELBaseUnknown* b;
    bool same;
  };
  const Case cases[] = {
      {"one object through two interfaces", p.pad, padAsBase, true},
      {"two handles on one cell", p.face, sameCell, true},
      {"a cell and its image, resolved by the behaviours", p.face, image, true},
      {"the image the other way round", image, p.face, true},
      {"two cells of one feature", p.face, otherFace, false},
      {"two features", p.pad, p.body, false},
      {"a handle and a feature", p.face, p.pad, false},
      {"an object and nothing", p.face, nullptr, false},
      {"nothing and nothing", nullptr, nullptr, true},
  };
  // A balance for each row ties a leaked or extra reference to the pair that caused it; the
  // fixture's check at the end could only say that some row was wrong.
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    EXPECT_EQ(pm::CompareObj(c.a, c.b), c.same) << c.what;
  }
}

TEST_F(PathServices, CompareObjWithoutBehavioursDoesNotCallDistinctHandlesSame) {
  Bike& p = P();
  ZELIBRepAccess* otherFace = B().Face(p.pad, "Face.2");
  // Neither cell gives a function call: two missing calls are no evidence
  // that the handles designate one cell.
  B().Inject(p.face, ZELPLMFault::FunctionCallGivesNone);
  // Both sides need the fault. The risk is in comparing two absent results with each other: none
  // equals none, which would make Face.1 and Face.2 look like one cell.
  B().Inject(otherFace, ZELPLMFault::FunctionCallGivesNone);
  {
    LedgerBalance balance;
    EXPECT_FALSE(pm::CompareObj(p.face, otherFace));
  }

  // The faults are lifted before the second half, which is about the missing factory. Left in
  // place, they would make the comparison false by themselves and the check below would prove
  // nothing.
  B().Inject(p.face, ZELPLMFault::FunctionCallGivesNone, false);
  B().Inject(otherFace, ZELPLMFault::FunctionCallGivesNone, false);
  ZELISpecObject* pocket = B().Feature(p.bracketRep, "Pocket.1", p.pad);
  ZELIBRepAccess* image = B().Image(pocket, p.face, "Face.1 carried on");
  // The registry isn't part of the product, so TearDown doesn't bring the factory back. The check
  // that follows is an EXPECT, which lets the test go on after a failure and reach the
  // registration below.
  ZELHostRegistry::UnregisterComponent(ZELDelegateFactoryName);
  {
    LedgerBalance balance;
    EXPECT_FALSE(pm::CompareObj(p.face, image)) << "no factory, no behaviour comparison";
  }
  ZELPLMBehaviours::RegisterDelegateFactory();
  // The same pair as a few lines above, now with the opposite answer. This shows that the earlier
  // false came from the missing factory and not from a badly built image.
  EXPECT_TRUE(pm::CompareObj(p.face, image));
}

// --- ComparePath ----------------------------------------------------------------

// Records the pairs it is asked about; accepts every pair of objects that
// CompareObj accepts, and the final (null, null) pair only when told to.
struct Recorder {
  // The comparator is passed as a plain function and can't carry state, so its record lives in
  // statics. They outlast a call and a test: clear the list and set acceptEnd before each use.
  static inline std::vector<std::pair<const ZELBaseUnknown*, const ZELBaseUnknown*>> calls;
  static inline bool acceptEnd = true;
  static bool Compare(const ZELBaseUnknown* a, const ZELBaseUnknown* b) {
    calls.emplace_back(a, b);
    // Needs its own branch because CompareObj(null, null) is true. Without it, a test could not
    // refuse the end pair and so could not tell whether ComparePath asks about it.
    if (!a && !b) return acceptEnd;
    return pm::CompareObj(a, b);
  }
};

TEST_F(PathServices, ComparePathWalksBothPathsFromTheLeafUp) {
  Bike& p = P();
  ZELIBRepAccess* sameCell = B().Handle(p.face, "Face.1 again");
  // Same elements as the picked path except for the leaf, which is the second handle on the cell.
  // Every pair must therefore go through the comparator; comparing pointers would fail at the
  // first step.
  ZELPathElement* sameFace = B().Path({p.root, p.frameOcc1, p.bracketOcc1, p.bracketRepOcc1, p.pad, sameCell});
  // Shares Pad.1 and Face.1 with the picked path and differs from the representation occurrence
  // upwards. A walk from the leaf agrees twice, then meets bracketRepOcc1 against bracketRepOcc2.
  ZELPathElement* otherBranch = B().Path({p.root, p.frameOcc2, p.bracketOcc2, p.bracketRepOcc2, p.pad, p.face});
  // The four lowest elements of the picked path. All four pairs match from the leaf up, and the
  // fifth is nothing against Frame.1's occurrence, so only a walk that goes on until both sides
  // have ended finds the difference.
  ZELPathElement* shorter = B().Path({p.bracketOcc1, p.bracketRepOcc1, p.pad, p.face});
  ZELPathElement* single = B().Path({p.face});
  ZELPathElement* singleSame = B().Path({sameCell});

  struct Case {
    const char* what;
    const ZELPathElement* a;
    const ZELPathElement* b;
    bool same;
  };
  const Case cases[] = {
      {"two null paths", nullptr, nullptr, true},
      {"a null path and a path", nullptr, p.facePath, false},
      {"a path and a null path", p.facePath, nullptr, false},
      {"a path and itself", p.facePath, p.facePath, true},
      {"the same face through another handle", p.facePath, sameFace, true},
      {"the same face under the other frame", p.facePath, otherBranch, false},
      {"a path and its lower part", p.facePath, shorter, false},
      {"the lower part and the path", shorter, p.facePath, false},
  };
  // With CompareObj as comparator, the end pair of two equally long paths is accepted, since
  // nothing equals nothing. That is why the equal rows come out true without special handling.
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    EXPECT_EQ(pm::ComparePath(c.a, c.b, pm::CompareObj), c.same) << c.what;
  }

  // The final pair is (null, null) and the comparator's answer decides.
  for (const bool acceptEnd : {true, false}) {
    Recorder::calls.clear();
    Recorder::acceptEnd = acceptEnd;
    EXPECT_EQ(pm::ComparePath(single, singleSame, &Recorder::Compare), acceptEnd);
    // Fatal, because the lines below index the record. A path of one element gives two calls: the
    // pair of leaves, then the pair of nulls that marks the end of both.
    ASSERT_EQ(Recorder::calls.size(), 2u);
    EXPECT_TRUE(ZELComCmp(Recorder::calls[0].first, p.face));
    EXPECT_TRUE(ZELComCmp(Recorder::calls[0].second, sameCell));
    EXPECT_EQ(Recorder::calls[1].first, nullptr);
    EXPECT_EQ(Recorder::calls[1].second, nullptr);
  }
  // A path that ends first hands null for its side, and the comparator decides.
  Recorder::calls.clear();
  // The end pair would be accepted, so the false expected next can only come from the mixed pair.
  // The trace is (Face.1, Face.1), accepted, then (null, Pad.1), refused, and the walk stops after
  // two calls.
  Recorder::acceptEnd = true;
  EXPECT_FALSE(pm::ComparePath(single, p.facePath, &Recorder::Compare));
  ASSERT_EQ(Recorder::calls.size(), 2u);
  EXPECT_TRUE(ZELComCmp(Recorder::calls[1].first, nullptr));
  EXPECT_TRUE(ZELComCmp(Recorder::calls[1].second, p.pad));
}

TEST_F(PathServices, ComparePathOfUncopyablePathsIsFalse) {
  Bike& p = P();
  // Holds the same elements as the picked path, so the two would compare equal if both could be
  // cloned. The false result can then only be due to the clone that fails.
  ZELPathElement* copy = B().Path({p.root, p.frameOcc1, p.bracketOcc1, p.bracketRepOcc1, p.pad, p.face});
  B().Inject(copy, ZELPLMFault::CloneGivesNone);
  LedgerBalance balance;
  // The bad path is tried on each side. When it comes second, a clone of the good path may already
  // exist, and the balance demands that it be released on the way out.
  EXPECT_FALSE(pm::ComparePath(p.facePath, copy, pm::CompareObj));
  EXPECT_FALSE(pm::ComparePath(copy, p.facePath, pm::CompareObj));
}

TEST_F(PathServices, ComparePathOfObjectsInContext) {
  Bike& p = P();
  ZELIBRepAccess* sameCell = B().Handle(p.face, "Face.1 again");
  ZELOmbObjectInContext* sameFace = B().ObjectInContext({p.frame1, p.bracket1}, p.bracketRep1, sameCell);
  ZELOmbObjectInContext* otherFrame = B().ObjectInContext({p.frame2, p.bracket1}, p.bracketRep1, p.face);
  // Differs from the picked face's object only by the missing Frame.1. Its instance list is the
  // tail of the longer one, so a comparison that ignores the lengths could take them for equal.
  ZELOmbObjectInContext* fewer = B().ObjectInContext({p.bracket1}, p.bracketRep1, p.face);
  ZELOmbObjectInContext* otherTarget = B().ObjectInContext({p.frame1, p.bracket1}, p.bracketRep1, p.pad);
  // This object and the three after it have no instances. Two empty lists agree trivially, so the
  // rows built on them check that the representation and the target are still compared, one of
  // them varied at a time.
  ZELOmbObjectInContext* repOnlyFace = B().ObjectInContext({}, p.bracketRep1, p.face);
  ZELOmbObjectInContext* repOnlySameFace = B().ObjectInContext({}, p.bracketRep1, sameCell);
  ZELOmbObjectInContext* repOnlyPad = B().ObjectInContext({}, p.bracketRep1, p.pad);
  ZELOmbObjectInContext* otherRep = B().ObjectInContext({}, p.frameRep1, p.face);

  struct Case {
    const char* what;
    const ZELOmbObjectInContext* a;
    const ZELOmbObjectInContext* b;
    bool same;
  };
  const Case cases[] = {
      {"two null objects", nullptr, nullptr, true},
      {"null and an object", nullptr, p.faceCoic, false},
      {"an object and null", p.faceCoic, nullptr, false},
      {"the same face through another handle", p.faceCoic, sameFace, true},
      {"another instance", p.faceCoic, otherFrame, false},
      {"fewer instances", p.faceCoic, fewer, false},
      {"another target", p.faceCoic, otherTarget, false},
      {"no instances: representation and target compared", repOnlyFace, repOnlySameFace, true},
      {"no instances, another target", repOnlyFace, repOnlyPad, false},
      {"no instances, another representation", repOnlyFace, otherRep, false},
  };
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    EXPECT_EQ(pm::ComparePath(c.a, c.b, pm::CompareObj), c.same) << c.what;
  }
}

// --- Occurrences ------------------------------------------------------------------

TEST_F(PathServices, GetAllOccurrencesOfPrdListsRootsThenOccurrencesOfEachInstance) {
  Bike& p = P();
  // Opens Frame as a product of its own. Frame then has one root occurrence besides the two under
  // Bike, which lets the rows tell roots from occurrences reached through instances.
  ZELIPLMNavOccurrence* frameRoot = B().Open(p.frame);
  // Gives Bracket.1 a third occurrence in the second tree. The Bracket row thus expects the two
  // under Bike and then this one, although Bracket has just a single instance.
  ZELIPLMNavOccurrence* bracketUnderFrameRoot = B().Occurrence(frameRoot, {p.bracket1});
  // Neither opened nor instantiated. Finding no occurrence is reported as E_FAIL, which keeps it
  // apart from the E_INVALIDARG of a null reference; the list is empty in both cases.
  ZELIPLMNavReference* spare = B().Reference("Spare");

  struct Case {
    const char* what;
    ZELIPLMNavReference* reference;
    HRESULT rc;
    Objects occurrences;
  };
  const Case cases[] = {
      {"the root", p.bike, S_OK, {p.root}},
      {"a root of its own, then its two instances", p.frame, S_OK, {frameRoot, p.frameOcc1, p.frameOcc2}},
      {"one instance in every tree", p.bracket, S_OK, {p.bracketOcc1, p.bracketOcc2, bracketUnderFrameRoot}},
      {"no root and no instance", spare, E_FAIL, {}},
      {"no reference", nullptr, E_INVALIDARG, {}},
  };
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    // A new list for each row: the service refuses one that holds entries, so reusing it would
    // turn the next row into E_INVALIDARG.
    ZELListPtrZELIPLMNavOccurrence list;
    pm::detail::ScopedEntries guard(list);
    EXPECT_EQ(pm::GetAllOccurrencesOfPrd(c.reference, list), c.rc) << c.what;
    EXPECT_TRUE(SameObjects(EntriesOf(list), c.occurrences)) << c.what;
  }
}

// The occurrence services may list nothing for an instance (an instance of a
// structure that is not loaded): its occurrences are missing, the others stay.
TEST_F(PathServices, GetAllOccurrencesOfPrdWhenTheOccurrenceServicesGiveNothing) {
  Bike& p = P();
  ZELIPLMNavOccurrence* frameRoot = B().Open(p.frame);

  struct Case {
    const char* what;
    ZELIPLMNavReference* reference;
    // The instance for which the occurrence services are made to list nothing while the row runs.
    ZELIPLMNavInstance* silent;
    HRESULT rc;
    Objects occurrences;
  };
  const Case cases[] = {
      {"one of two instances: the root and the other instance's occurrence",
       p.frame,
       p.frame1,
       S_OK,
       {frameRoot, p.frameOcc2}},
      {"the only instance and no root: nothing", p.bracket, p.bracket1, E_FAIL, {}},
  };
  for (const Case& c : cases) {
    // Injected for one row only and lifted after it, so each row sees one silent instance. In the
    // first, the root and Frame.2's occurrence are enough for S_OK; in the second, nothing remains
    // and the code becomes E_FAIL.
    B().Inject(c.silent, ZELPLMFault::OccurrencesGiveNone);
    {
      LedgerBalance balance(c.what);
      ZELListPtrZELIPLMNavOccurrence list;
      pm::detail::ScopedEntries guard(list);
      EXPECT_EQ(pm::GetAllOccurrencesOfPrd(c.reference, list), c.rc) << c.what;
      EXPECT_TRUE(SameObjects(EntriesOf(list), c.occurrences)) << c.what;
    }
    B().Inject(c.silent, ZELPLMFault::OccurrencesGiveNone, false);
  }
}

TEST_F(PathServices, GetAllOccurrencesOfPrdRefusesAListThatHoldsEntries) {
  Bike& p = P();
  LedgerBalance balance;
  ZELListPtrZELIPLMNavOccurrence list;
  // No guard on this list, unlike in the other tests: the entry is borrowed from the product, and
  // a guard would give back a reference the test never took.
  list.Append(p.root);  // not ours: the call must leave it alone
  EXPECT_EQ(pm::GetAllOccurrencesOfPrd(p.frame, list), E_INVALIDARG);
  EXPECT_TRUE(SameObjects(EntriesOf(list), {p.root}));
}

TEST_F(PathServices, GetAllRepOccUnderOccCollectsTheSubtreeDepthFirst) {
  Bike& p = P();
  struct Case {
    const char* what;
    ZELIPLMNavOccurrence* occurrence;
    HRESULT rc;
    Objects reps;
  };
  // The expected order is that of the walk. The root has no representation of its own, so Frame.1
  // comes first with FrameRep, then its child Bracket.1 with BracketRep, and only then the same
  // two under Frame.2.
  const Case cases[] = {
      {"the whole product: each occurrence's own before its children's",
       p.root,
       S_OK,
       {p.frameRepOcc1, p.bracketRepOcc1, p.frameRepOcc2, p.bracketRepOcc2}},
      {"one frame", p.frameOcc2, S_OK, {p.frameRepOcc2, p.bracketRepOcc2}},
      {"no occurrence", nullptr, E_FAIL, {}},
  };
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    ZELListPtrZELIPLMNavRepOccurrence list;
    pm::detail::ScopedEntries guard(list);
    EXPECT_EQ(pm::GetAllRepOccUnderOcc(c.occurrence, list), c.rc) << c.what;
    EXPECT_TRUE(SameObjects(EntriesOf(list), c.reps)) << c.what;
  }
}

TEST_F(PathServices, GetAllRepOccUnderOccAppendsToWhatTheListHolds) {
  Bike& p = P();
  // A part without representation, put below Bracket. Its occurrence is made only under Frame.1,
  // so the walk from there passes through it as well and must still give just two representations.
  ZELIPLMNavInstance* bolt1 = B().Part(p.bracket, "Bolt").instance;
  ZELIPLMNavOccurrence* boltOcc = B().Occurrence(p.root, {p.frame1, p.bracket1, bolt1});
  // Fatal because a null occurrence makes the service answer E_FAIL, and the check of the leaf
  // below would then fail for a reason that has nothing to do with leaves.
  ASSERT_NE(boltOcc, nullptr);

  LedgerBalance balance;
  ZELListPtrZELIPLMNavRepOccurrence list;
  pm::detail::ScopedEntries guard(list);
  // The three calls share one list, which must grow from two entries to two and then to four.
  // Callers can gather several subtrees this way, which GetAllOccurrencesOfPrd doesn't allow.
  EXPECT_EQ(pm::GetAllRepOccUnderOcc(p.frameOcc1, list), S_OK);
  EXPECT_EQ(pm::GetAllRepOccUnderOcc(boltOcc, list), S_OK) << "a leaf without representations adds nothing";
  EXPECT_EQ(pm::GetAllRepOccUnderOcc(p.frameOcc2, list), S_OK);
  EXPECT_TRUE(SameObjects(EntriesOf(list), {p.frameRepOcc1, p.bracketRepOcc1, p.frameRepOcc2, p.bracketRepOcc2}));
}

// --- Objects in context from path elements ---------------------------------------

TEST_F(PathServices, GetCOICFromPathElemSplitsThePathIntoInstancesRepresentationAndTarget) {
  Bike& p = P();
  ZELPathElement* rootOnly = B().Path({p.root});
  ZELPathElement* toBracket = B().Path({p.root, p.frameOcc1, p.bracketOcc1});
  ZELPathElement* toRep = B().Path({p.root, p.frameOcc1, p.bracketOcc1, p.bracketRepOcc1});
  ZELPathElement* toFrame = B().Path({p.root, p.frameOcc1});

  struct Case {
    const char* what;
    const ZELPathElement* path;
    // Instances are kept only below this reference. In the picked path, Frame.1 is an instance of
    // Frame and Bracket.1 of Bracket: stopping at Frame keeps Bracket.1, stopping at Bracket keeps
    // none. The representation and the target are not affected.
    const ZELIPLMNavReference* stopReference;
    // Cuts the path from below: this element is the last one kept. Stopping at Bracket.1's
    // occurrence leaves both instances but neither representation nor target. The object is looked
    // up in the path, so an occurrence from the other branch changes nothing.
    const ZELBaseUnknown* stopObject;
    CoicParts expected;
  };
  // A leaf that is an occurrence is not kept as target when instances lead to it, because the last
  // instance already says the same. With no instance left, its reference takes the place of the
  // target, so the result is not empty: Bike for the root alone, Frame for the path stopped at
  // Frame.
  const Case cases[] = {
      {"a picked face", p.facePath, nullptr, nullptr, {{p.frame1, p.bracket1}, p.bracketRep1, p.face}},
      {"a root occurrence alone stands for its reference", rootOnly, nullptr, nullptr, {{}, nullptr, p.bike}},
      {"an occurrence leaf below instances is dropped",
       toBracket,
       nullptr,
       nullptr,
       {{p.frame1, p.bracket1}, nullptr, nullptr}},
      {"a representation occurrence leaf is dropped",
       toRep,
       nullptr,
       nullptr,
       {{p.frame1, p.bracket1}, p.bracketRep1, nullptr}},
      {"only the instances below the stop reference",
       p.facePath,
       p.frame,
       nullptr,
       {{p.bracket1}, p.bracketRep1, p.face}},
      {"the stop reference of the nearest instance keeps none",
       p.facePath,
       p.bracket,
       nullptr,
       {{}, p.bracketRep1, p.face}},
      {"no instance left: the occurrence leaf becomes its reference",
       toFrame,
       p.frame,
       nullptr,
       {{}, nullptr, p.frame}},
      {"cut right after the stop object",
       p.facePath,
       nullptr,
       p.bracketOcc1,
       {{p.frame1, p.bracket1}, nullptr, nullptr}},
      {"cut after the first frame", p.facePath, nullptr, p.frameOcc1, {{p.frame1}, nullptr, nullptr}},
      {"a stop object the path does not hold cuts nothing",
       p.facePath,
       nullptr,
       p.bracketOcc2,
       {{p.frame1, p.bracket1}, p.bracketRep1, p.face}},
  };
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    ZELOmbObjectInContext* out = nullptr;
    EXPECT_EQ(pm::GetCOICFromPathElem(c.path, out, c.stopReference, c.stopObject), S_OK) << c.what;
    // Adopted even when the checks fail, so that a wrong result doesn't also appear as a leak in
    // the row's balance.
    const ZELOmbObjectInContext_var held = ZELOmbObjectInContext_var::Adopt(out);
    EXPECT_TRUE(HasParts(out, c.expected)) << c.what;
  }
  // Checked once after all rows, some of which cut the path. The cuts have to fall on a copy,
  // otherwise the later rows would already have started from a shortened path.
  EXPECT_TRUE(
      SameObjects(ElementsOf(p.facePath), {p.root, p.frameOcc1, p.bracketOcc1, p.bracketRepOcc1, p.pad, p.face}))
      << "the given path is not modified";
}

TEST_F(PathServices, GetCOICFromPathElemFailures) {
  Bike& p = P();
  ZELPathElement* uncopyable = B().Path({p.root, p.frameOcc1});
  B().Inject(uncopyable, ZELPLMFault::CloneGivesNone);
  // Stands for a result the caller still holds. The refused call must neither replace it nor
  // release it; the pointer check shows the first and the balance the second.
  ZELOmbObjectInContext* const preset = p.faceCoic;

  {
    LedgerBalance balance("no path");
    ZELOmbObjectInContext* out = nullptr;
    EXPECT_EQ(pm::GetCOICFromPathElem(nullptr, out, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
  }
  {
    LedgerBalance balance("out already set");
    ZELOmbObjectInContext* out = preset;
    EXPECT_EQ(pm::GetCOICFromPathElem(p.facePath, out, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(out, preset);
  }
  {
    LedgerBalance balance("no clone");
    ZELOmbObjectInContext* out = nullptr;
    EXPECT_EQ(pm::GetCOICFromPathElem(uncopyable, out, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(out, nullptr);
  }
  // Run without and with a stop object, so that the failure to create the result is met both with
  // the path whole and with it cut after Pad.1. Whatever was collected by then has to be released
  // in both.
  for (const ZELBaseUnknown* stop :
       {static_cast<const ZELBaseUnknown*>(nullptr), static_cast<const ZELBaseUnknown*>(p.pad)}) {
    LedgerBalance balance("the host creates no object in context");
    // Set again in each pass, just before the call, since the product's own objects in context
    // must not be hit. TearDown puts the count back to 0, so a failure that was not used up
    // doesn't reach the next test.
    ZELOmbObjectInContext::InjectCreationFailures(1);
    ZELOmbObjectInContext* out = nullptr;
    EXPECT_EQ(pm::GetCOICFromPathElem(p.facePath, out, p.frame, stop), E_FAIL);
    EXPECT_EQ(out, nullptr);
  }
}

// --- Path elements of objects in context ------------------------------------------

TEST_F(PathServices, GetPathElemFromCOICBuildsThePathUnderAnOccurrence) {
  Bike& p = P();
  // A link standing in for the feature. The row that uses it expects the path to end with Pad.1
  // itself, so the link has to be resolved rather than added as an element.
  ZELIOmbProxy* proxy = B().Proxy(p.bracketRep, "Link to Pad.1", p.pad);
  ZELOmbObjectInContext* proxyCoic = B().ObjectInContext({p.bracket1}, p.bracketRep1, proxy);
  ZELOmbObjectInContext* bikeCoic = B().ObjectInContext({}, nullptr, p.bike);
  ZELOmbObjectInContext* bracketCoic = B().ObjectInContext({p.bracket1}, nullptr, nullptr);
  ZELOmbObjectInContext* padCoic = B().ObjectInContext({p.frame1, p.bracket1}, p.bracketRep1, p.pad);

  struct Case {
    const char* what;
    ZELIPLMNavOccurrence* occurrence;
    const ZELOmbObjectInContext* coic;
    Objects expected;
  };
  // These paths contain PartBody between the representation occurrence and Pad.1, while the
  // fixture's picked path does not. The feature chain is built here from the parents of the
  // target, not copied from a selection, so the two must not be expected to be equal.
  const Case cases[] = {
      {"a face: its representation occurrence, then the face's own chain",
       p.root,
       p.faceCoic,
       {p.root, p.frameOcc1, p.bracketOcc1, p.bracketRepOcc1, p.body, p.pad, p.face}},
      {"a feature", p.root, padCoic, {p.root, p.frameOcc1, p.bracketOcc1, p.bracketRepOcc1, p.body, p.pad}},
      {"from a frame occurrence",
       p.frameOcc2,
       proxyCoic,
       {p.root, p.frameOcc2, p.bracketOcc2, p.bracketRepOcc2, p.body, p.pad}},
      {"a reference target: the occurrence itself", p.root, bikeCoic, {p.root}},
      {"instances only", p.frameOcc1, bracketCoic, {p.root, p.frameOcc1, p.bracketOcc1}},
  };
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    ZELPathElement* out = nullptr;
    EXPECT_EQ(pm::GetPathElemFromCOIC(ZELIPLMNavOccurrence_var(c.occurrence), c.coic, out), S_OK) << c.what;
    const ZELPathElement_var held = Held(out);
    EXPECT_TRUE(SameObjects(ElementsOf(out), c.expected)) << c.what;
  }
}

TEST_F(PathServices, GetPathElemFromCOICFailures) {
  Bike& p = P();
  ZELPathElement* const preset = p.facePath;
  {
    LedgerBalance balance;
    ZELPathElement* out = nullptr;
    EXPECT_EQ(pm::GetPathElemFromCOIC(ZELIPLMNavOccurrence_var(), p.faceCoic, out), E_INVALIDARG);
    EXPECT_EQ(pm::GetPathElemFromCOIC(ZELIPLMNavOccurrence_var(p.root), nullptr, out), E_INVALIDARG);
    // Set only after the two calls with a missing argument, so that their refusals can't be put
    // down to an out that was already filled.
    out = preset;
    EXPECT_EQ(pm::GetPathElemFromCOIC(ZELIPLMNavOccurrence_var(p.root), p.faceCoic, out), E_INVALIDARG);
    EXPECT_EQ(out, preset);
  }
  {
    // The face lies under Bracket.1 of Frame.1, which a bracket occurrence
    // does not hold: the wrapper finds no node, and the face's own chain
    // alone is no path under the occurrence.
    LedgerBalance balance;
    ZELPathElement* out = nullptr;
    EXPECT_EQ(pm::GetPathElemFromCOIC(ZELIPLMNavOccurrence_var(p.bracketOcc1), p.faceCoic, out), E_FAIL);
    EXPECT_EQ(out, nullptr);
  }
}

TEST_F(PathServices, GetPathElemsFromCOICGivesOnePathPerOccurrenceOfTheContext) {
  Bike& p = P();
  // Its first instance is Bracket.1, so its context is Frame, and Frame has two occurrences under
  // Bike. One object in context therefore gives two paths; the picked face, whose context is Bike,
  // gives one.
  ZELOmbObjectInContext* underFrame = B().ObjectInContext({p.bracket1}, p.bracketRep1, p.face);
  ZELOmbObjectInContext* nothing = B().ObjectInContext({}, nullptr, nullptr);

  {
    LedgerBalance balance;
    ZELListPtrZELPathElement list;
    pm::detail::ScopedEntries guard(list);
    EXPECT_EQ(pm::GetPathElemsFromCOIC(underFrame, list), S_OK);
    // Fatal because the entries are read next. The list counts from 1, so with two paths the valid
    // indexes are 1 and 2.
    ASSERT_EQ(list.Size(), 2);
    EXPECT_TRUE(SameObjects(ElementsOf(list[1]),
                            {p.root, p.frameOcc1, p.bracketOcc1, p.bracketRepOcc1, p.body, p.pad, p.face}));
    EXPECT_TRUE(SameObjects(ElementsOf(list[2]),
                            {p.root, p.frameOcc2, p.bracketOcc2, p.bracketRepOcc2, p.body, p.pad, p.face}));
  }
  {
    LedgerBalance balance;
    ZELListPtrZELPathElement list;
    pm::detail::ScopedEntries guard(list);
    EXPECT_EQ(pm::GetPathElemsFromCOIC(p.faceCoic, list), S_OK);
    ASSERT_EQ(list.Size(), 1);
    EXPECT_TRUE(SameObjects(ElementsOf(list[1]),
                            {p.root, p.frameOcc1, p.bracketOcc1, p.bracketRepOcc1, p.body, p.pad, p.face}));
  }
  {
    LedgerBalance balance;
    // Needs no guard, as both calls are expected to fail and leave it empty; the size check at the
    // end of the block confirms that there is nothing to release.
    ZELListPtrZELPathElement list;
    EXPECT_EQ(pm::GetPathElemsFromCOIC(nullptr, list), E_INVALIDARG);
    EXPECT_EQ(pm::GetPathElemsFromCOIC(nothing, list), E_FAIL) << "no context";
    EXPECT_EQ(list.Size(), 0);
  }
}

TEST_F(PathServices, GetTargetAsOccGivesTheOccurrencesTheTargetStandsFor) {
  Bike& p = P();
  ZELOmbObjectInContext* bracketUnderBike = B().ObjectInContext({p.frame1, p.bracket1}, nullptr, nullptr);
  // Starts below Frame and names no place in the product, so both occurrences of Frame apply and
  // the representation has one occurrence for each.
  ZELOmbObjectInContext* repUnderFrame = B().ObjectInContext({p.bracket1}, p.bracketRep1, nullptr);
  ZELOmbObjectInContext* feature = B().ObjectInContext({p.frame1, p.bracket1}, p.bracketRep1, p.pad);
  ZELOmbObjectInContext* nothing = B().ObjectInContext({}, nullptr, nullptr);

  struct Case {
    const char* what;
    const ZELOmbObjectInContext* coic;
    HRESULT rc;
    Objects expected;
  };
  // An absent target is a success with one null entry, not an empty result. Callers must test the
  // entry and not just the size; an empty vector goes with the failure codes further down.
  const Case cases[] = {
      {"a feature is no PLM component: itself", feature, S_OK, {p.pad}},
      {"no target at all: one null handle", nothing, S_OK, {nullptr}},
      {"the last instance: its occurrence", bracketUnderBike, S_OK, {p.bracketOcc1}},
      {"a representation under both frames", repUnderFrame, S_OK, {p.bracketRepOcc1, p.bracketRepOcc2}},
  };
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    std::vector<ZELBaseUnknown_var> result;
    EXPECT_EQ(pm::GetTargetAsOcc(c.coic, result), c.rc) << c.what;
    // Borrowed pointers, valid as long as the handles in result live. They take no references, so
    // they have no part in the balance.
    Objects got;
    for (const ZELBaseUnknown_var& v : result) got.push_back(v.get());
    EXPECT_TRUE(SameObjects(got, c.expected)) << c.what;
  }

  // A component target whose context has no occurrence gives nothing.
  ZELIPLMNavReference* loose = B().Reference("Loose");
  // Bracket does have occurrences under Bike, but none through this instance, whose parent was
  // never opened. An answer that lists Bracket's occurrences regardless of the context would be
  // caught by the E_FAIL expected below.
  ZELIPLMNavInstance* looseInstance = B().Instance(loose, p.bracket);
  ZELOmbObjectInContext* unopened = B().ObjectInContext({looseInstance}, nullptr, nullptr);
  LedgerBalance balance;
  std::vector<ZELBaseUnknown_var> result;
  EXPECT_EQ(pm::GetTargetAsOcc(nullptr, result), E_INVALIDARG);
  EXPECT_EQ(pm::GetTargetAsOcc(unopened, result), E_FAIL);
  EXPECT_TRUE(result.empty());
}

// --- Context and target -------------------------------------------------------------

TEST_F(PathServices, GetContextOfAnObjectInContextIsItsProductReference) {
  Bike& p = P();
  ZELOmbObjectInContext* repOnly = B().ObjectInContext({}, p.bracketRep1, p.face);
  ZELOmbObjectInContext* featureOnly = B().ObjectInContext({}, nullptr, p.pad);
  // Built so that the two ways give different answers: the first instance, Frame.1, would lead to
  // Bike, the target leads to Bracket. With the context component suppressed, Bracket is expected,
  // found by going up from Face.1 through Pad.1 and BracketRep.
  ZELOmbObjectInContext* noContextComponent = B().ObjectInContext({p.frame1}, nullptr, p.face);
  B().Inject(noContextComponent, ZELPLMFault::ContextGivesNone);
  ZELOmbObjectInContext* referenceTarget = B().ObjectInContext({}, nullptr, p.frame);
  ZELOmbObjectInContext* occurrenceTarget = B().ObjectInContext({}, nullptr, p.root);
  ZELOmbObjectInContext* nothing = B().ObjectInContext({}, nullptr, nullptr);

  struct Case {
    const char* what;
    const ZELOmbObjectInContext* coic;
    const ZELBaseUnknown* context;
  };
  const Case cases[] = {
      {"the reference above the first instance", p.faceCoic, p.bike},
      {"the reference holding the representation", repOnly, p.bracket},
      {"a feature: up through its representation", featureOnly, p.bracket},
      {"no context component: found from the target", noContextComponent, p.bracket},
      {"a reference target is its own context", referenceTarget, p.frame},
      {"an occurrence target has no owner", occurrenceTarget, nullptr},
      {"nothing", nothing, nullptr},
  };
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    // For an object in context the result is counted and has to be adopted. The overload for path
    // elements gives an uncounted pointer, so this line must not be copied for paths.
    const ZELBaseUnknown_var context = ZELBaseUnknown_var::Adopt(pm::GetContext(*c.coic));
    EXPECT_TRUE(ZELComCmp(context, c.context)) << c.what << ": got " << Name(context);
  }
}

TEST_F(PathServices, GetTargetOfAnObjectInContextFallsBackOnItsComponents) {
  Bike& p = P();
  // Has an instance and a representation but no object, so the two fallbacks compete and the
  // representation instance must win.
  ZELOmbObjectInContext* repOnly = B().ObjectInContext({p.frame1}, p.frameRep1, nullptr);
  ZELOmbObjectInContext* instancesOnly = B().ObjectInContext({p.frame1, p.bracket1}, nullptr, nullptr);
  ZELOmbObjectInContext* nothing = B().ObjectInContext({}, nullptr, nullptr);
  struct Case {
    const char* what;
    const ZELOmbObjectInContext* coic;
    const ZELBaseUnknown* target;
  };
  const Case cases[] = {
      {"its object", p.faceCoic, p.face},
      {"else its representation instance", repOnly, p.frameRep1},
      {"else its last instance", instancesOnly, p.bracket1},
      {"else nothing", nothing, nullptr},
  };
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    const ZELBaseUnknown_var target = ZELBaseUnknown_var::Adopt(pm::GetTarget(*c.coic));
    EXPECT_TRUE(ZELComCmp(target, c.target)) << c.what << ": got " << Name(target);
  }
}

TEST_F(PathServices, ContextAndTargetOfAPathDifferInOwnership) {
  Bike& p = P();
  ZELPathElement* empty = B().Path({});
  LedgerBalance balance;
  // Exact counts are taken besides the balance, because a balance only shows that the sum is right
  // at the end. The two functions differ in what they hand out, and that is visible only right
  // after each call.
  const long rootCount = ZELHostLedger::RefCount(p.root);
  const long faceCount = ZELHostLedger::RefCount(p.face);

  // Left as a plain pointer on purpose. Adopting it would release a reference that belongs to the
  // product.
  ZELBaseUnknown* context = pm::GetContext(*p.facePath);
  EXPECT_TRUE(ZELComCmp(context, p.root));
  EXPECT_EQ(ZELHostLedger::RefCount(p.root), rootCount) << "the context comes without a reference";

  ZELBaseUnknown* target = pm::GetTarget(*p.facePath);
  EXPECT_TRUE(ZELComCmp(target, p.face));
  EXPECT_EQ(ZELHostLedger::RefCount(p.face), faceCount + 1) << "the target comes with one reference";
  // Gives back the reference counted just above; without this the balance of the test would not
  // close.
  target->Release();

  // Context and target sit at opposite ends of the path, so reaching them could easily move the
  // cursor. A caller in the middle of its own walk relies on it staying put.
  EXPECT_EQ(p.facePath->CursorPosition(), 1) << "the caller's cursor stays";
  EXPECT_EQ(pm::GetContext(*empty), nullptr);
  EXPECT_EQ(pm::GetTarget(*empty), nullptr);
}

// --- Completing, merging, truncating ------------------------------------------------

TEST_F(PathServices, CompletePathElemPutsTheRootAboveAPartialPath) {
  Bike& p = P();
  ZELPathElement* instanceHead = B().Path({p.bracket1, p.bracket});
  ZELPathElement* referenceHead = B().Path({p.bracket});
  ZELPathElement* repHead = B().Path({p.bracketRep1, p.bracketRep, p.pad, p.face});
  ZELPathElement* occurrenceHead = B().Path({p.frameOcc2, p.bracketOcc2});

  struct Case {
    const char* what;
    // Which occurrence fits depends on the head of the path: for an instance, the occurrence of
    // its parent; for a reference, an occurrence of that reference; for a representation instance,
    // that of the part holding it. With Frame.1's occurrence and the head Bracket.1, Bracket, both
    // elements give way to bracketOcc1 below Bike and Frame.1.
    ZELIPLMNavOccurrence* occurrence;
    const ZELPathElement* path;
    Objects expected;
  };
  const Case cases[] = {
      {"an instance and its reference become their occurrence",
       p.frameOcc1,
       instanceHead,
       {p.root, p.frameOcc1, p.bracketOcc1}},
      {"under the other frame", p.frameOcc2, instanceHead, {p.root, p.frameOcc2, p.bracketOcc2}},
      {"a reference becomes its occurrence", p.bracketOcc2, referenceHead, {p.root, p.frameOcc2, p.bracketOcc2}},
      {"a representation instance and its reference become the representation occurrence",
       p.bracketOcc1,
       repHead,
       {p.root, p.frameOcc1, p.bracketOcc1, p.bracketRepOcc1, p.pad, p.face}},
      {"an occurrence the completion holds joins at itself",
       p.frameOcc2,
       occurrenceHead,
       {p.root, p.frameOcc2, p.bracketOcc2}},
  };
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    ZELPathElement* out = nullptr;
    EXPECT_EQ(pm::CompletePathElem(ZELIPLMNavOccurrence_var(c.occurrence), c.path, out), S_OK) << c.what;
    const ZELPathElement_var held = Held(out);
    EXPECT_TRUE(SameObjects(ElementsOf(out), c.expected)) << c.what;
  }
  // repHead loses its first two elements in the result, so it is the path that would show a change
  // made in place.
  EXPECT_TRUE(SameObjects(ElementsOf(repHead), {p.bracketRep1, p.bracketRep, p.pad, p.face}))
      << "the given path is not modified";
}

TEST_F(PathServices, CompletePathElemFailures) {
  Bike& p = P();
  ZELPathElement* partial = B().Path({p.bracket1, p.bracket});
  // Features have no occurrence, so nothing in the completed upper path can correspond to Pad.1
  // and the two parts have no element to join at.
  ZELPathElement* featureHead = B().Path({p.pad, p.face});
  ZELPathElement* strayInstance = B().Path({p.frame1});
  ZELPathElement* empty = B().Path({});
  ZELPathElement* uncopyable = B().Path({p.bracket1, p.bracket});
  B().Inject(uncopyable, ZELPLMFault::CloneGivesNone);
  ZELPathElement* const preset = p.facePath;

  struct Case {
    const char* what;
    ZELIPLMNavOccurrence* occurrence;
    const ZELPathElement* path;
    // Both the value passed in and the value required afterwards. One field covers the two rules
    // for failures: a null out stays null, and a filled one keeps its pointer.
    ZELPathElement* outOnEntry;
    HRESULT rc;
  };
  const Case cases[] = {
      {"no occurrence", nullptr, partial, nullptr, E_INVALIDARG},
      {"no path", p.frameOcc1, nullptr, nullptr, E_INVALIDARG},
      {"out already set", p.frameOcc1, partial, preset, E_INVALIDARG},
      {"the host builds no path (no Frame.1 below a bracket)", p.bracketOcc1, strayInstance, nullptr, E_INVALIDARG},
      {"no clone", p.frameOcc1, uncopyable, nullptr, E_FAIL},
      {"no top element", p.frameOcc1, empty, nullptr, E_FAIL},
      {"no junction", p.bracketOcc1, featureHead, nullptr, E_FAIL},
  };
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    ZELPathElement* out = c.outOnEntry;
    const ZELIPLMNavOccurrence_var occurrence(c.occurrence);
    EXPECT_EQ(pm::CompletePathElem(occurrence, c.path, out), c.rc) << c.what;
    EXPECT_EQ(out, c.outOnEntry) << c.what;
  }
}

TEST_F(PathServices, GetAllCompletePathElemCompletesThroughEveryOccurrenceOfTheTop) {
  Bike& p = P();
  ZELIPLMNavOccurrence* frameRoot = B().Open(p.frame);
  ZELIPLMNavOccurrence* bracketUnderFrameRoot = B().Occurrence(frameRoot, {p.bracket1});
  ZELPathElement* instanceHead = B().Path({p.bracket1, p.bracket});
  ZELPathElement* occurrenceHead = B().Path({p.bracketOcc2, p.bracketRepOcc2, p.pad});
  ZELPathElement* referenceHead = B().Path({p.bracket});
  // Built ahead of the rows, like the occurrence above it, so that the completions through Frame's
  // own root have a full set of elements to be compared with.
  ZELIPLMNavRepOccurrence* repUnderFrameRoot = B().RepOccurrence(bracketUnderFrameRoot, p.bracketRep1);
  ZELPathElement* repHead = B().Path({p.bracketRep1, p.bracketRep, p.pad, p.face});
  ZELPathElement* repOnly = B().Path({p.bracketRep1});

  struct Case {
    const char* what;
    const ZELPathElement* path;
    std::vector<Objects> expected;
  };
  // Frame has a root of its own and is the parent of Bracket.1, so the path through that root
  // comes first for the instance. Bracket has no root, so the other heads follow the occurrences
  // of its one instance: the two under Bike, then the one under Frame's root.
  const Case cases[] = {
      {"an occurrence on top: its single completion",
       occurrenceHead,
       {{p.root, p.frameOcc2, p.bracketOcc2, p.bracketRepOcc2, p.pad}}},
      {"an instance: the roots of its reference first, then through its instances",
       instanceHead,
       {{frameRoot, bracketUnderFrameRoot},
        {p.root, p.frameOcc1, p.bracketOcc1},
        {p.root, p.frameOcc2, p.bracketOcc2}}},
      {"a reference: through every occurrence of it",
       referenceHead,
       {{p.root, p.frameOcc1, p.bracketOcc1},
        {p.root, p.frameOcc2, p.bracketOcc2},
        {frameRoot, bracketUnderFrameRoot}}},
      {"a representation instance: through every occurrence of the part that holds it, the instance and its "
       "reference replaced by the representation occurrence",
       repHead,
       {{p.root, p.frameOcc1, p.bracketOcc1, p.bracketRepOcc1, p.pad, p.face},
        {p.root, p.frameOcc2, p.bracketOcc2, p.bracketRepOcc2, p.pad, p.face},
        {frameRoot, bracketUnderFrameRoot, repUnderFrameRoot, p.pad, p.face}}},
      {"a lone representation instance: nothing follows it to remove",
       repOnly,
       {{p.root, p.frameOcc1, p.bracketOcc1, p.bracketRepOcc1},
        {p.root, p.frameOcc2, p.bracketOcc2, p.bracketRepOcc2},
        {frameRoot, bracketUnderFrameRoot, repUnderFrameRoot}}},
  };
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    ZELListPtrZELPathElement list;
    pm::detail::ScopedEntries guard(list);
    EXPECT_EQ(pm::GetAllCompletePathElem(c.path, list), S_OK) << c.what;
    // Fatal, since the next line reads the expected paths by the list's index. The list starts at
    // 1 and the vector at 0, hence i - 1. Returning here still releases the paths through the
    // guard.
    ASSERT_EQ(list.Size(), static_cast<int>(c.expected.size())) << c.what;
    for (int i = 1; i <= list.Size(); ++i) EXPECT_TRUE(SameObjects(ElementsOf(list[i]), c.expected[i - 1])) << c.what;
  }
}

TEST_F(PathServices, GetAllCompletePathElemFailures) {
  Bike& p = P();
  ZELPathElement* featureHead = B().Path({p.pad, p.face});
  ZELPathElement* uncopyable = B().Path({p.bracket1, p.bracket});
  B().Inject(uncopyable, ZELPLMFault::CloneGivesNone);
  ZELPathElement* unbuildable = B().Path({p.bracketOcc1, p.bracketRepOcc1});
  // An occurrence on top has a single completion, so a failure to build its path leaves nothing to
  // fall back on, and the service has to report E_FAIL instead of an empty success.
  B().Inject(p.bracketOcc1, ZELPLMFault::BuildPathGivesNone);

  struct Case {
    const char* what;
    const ZELPathElement* path;
    HRESULT rc;
  };
  const Case cases[] = {
      {"no path", nullptr, E_INVALIDARG},
      {"no clone", uncopyable, E_FAIL},
      {"a feature on top has no occurrence", featureHead, E_FAIL},
      {"the only occurrence builds no path", unbuildable, E_FAIL},
  };
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    ZELListPtrZELPathElement list;
    pm::detail::ScopedEntries guard(list);
    EXPECT_EQ(pm::GetAllCompletePathElem(c.path, list), c.rc) << c.what;
    EXPECT_EQ(list.Size(), 0) << c.what;
  }
}

TEST_F(PathServices, MergePathElemJoinsTheUpperPathAtTheJunction) {
  Bike& p = P();
  ZELPathElement* upper = B().PathTo(p.bracketRepOcc1);
  ZELPathElement* repHead = B().Path({p.bracketRep1, p.bracketRep, p.pad, p.face});
  // Ends in a representation instance that has an occurrence in the upper path. The junction is
  // higher, at Bracket.1, so the upper path stops there and Bracket.1 and Bracket are replaced,
  // while BracketRep.1 stays as it is.
  ZELPathElement* instanceHead = B().Path({p.bracket1, p.bracket, p.bracketRep1});
  ZELPathElement* sharedHead = B().Path({p.bracketOcc1, p.bracketRepOcc1, p.pad});
  ZELPathElement* instanceOnly = B().Path({p.bracket1});
  ZELPathElement* repInstanceOnly = B().Path({p.bracketRep1});

  struct Case {
    const char* what;
    const ZELPathElement* lower;
    Objects expected;
  };
  const Case cases[] = {
      {"a representation instance and the element after it give way to the representation occurrence",
       repHead,
       {p.root, p.frameOcc1, p.bracketOcc1, p.bracketRepOcc1, p.pad, p.face}},
      {"an instance and its reference give way to their occurrence",
       instanceHead,
       {p.root, p.frameOcc1, p.bracketOcc1, p.bracketRep1}},
      {"a head the upper path holds is kept once",
       sharedHead,
       {p.root, p.frameOcc1, p.bracketOcc1, p.bracketRepOcc1, p.pad}},
      {"an instance alone", instanceOnly, {p.root, p.frameOcc1, p.bracketOcc1}},
      {"a representation instance alone: its representation occurrence, nothing else removed",
       repInstanceOnly,
       {p.root, p.frameOcc1, p.bracketOcc1, p.bracketRepOcc1}},
  };
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    ZELPathElement* out = nullptr;
    EXPECT_EQ(pm::MergePathElem(upper, c.lower, out), S_OK) << c.what;
    const ZELPathElement_var held = Held(out);
    EXPECT_TRUE(SameObjects(ElementsOf(out), c.expected)) << c.what;
  }
  // The same upper path served every row, some of which use only its first three elements. Finding
  // all four here shows that the shortening was done on a copy.
  EXPECT_TRUE(SameObjects(ElementsOf(upper), {p.root, p.frameOcc1, p.bracketOcc1, p.bracketRepOcc1}));
  EXPECT_TRUE(SameObjects(ElementsOf(repHead), {p.bracketRep1, p.bracketRep, p.pad, p.face}));
}

TEST_F(PathServices, MergePathElemFailures) {
  Bike& p = P();
  ZELPathElement* upper = B().PathTo(p.bracketRepOcc1);
  ZELPathElement* lower = B().Path({p.bracketRep1, p.bracketRep, p.pad});
  // A valid head in itself, but it belongs to FrameRep, and the upper path goes down through
  // Bracket. It has elements to compare and still no junction.
  ZELPathElement* otherBranch = B().Path({p.frameRep1, p.frameRep});
  ZELPathElement* empty = B().Path({});
  ZELPathElement* uncopyable = B().Path({p.bracketRep1, p.bracketRep});
  B().Inject(uncopyable, ZELPLMFault::CloneGivesNone);
  ZELPathElement* const preset = p.facePath;

  struct Case {
    const char* what;
    const ZELPathElement* upper;
    const ZELPathElement* lower;
    ZELPathElement* outOnEntry;
    HRESULT rc;
  };
  // The rows also fix the order of the checks. With out already filled, the code is E_INVALIDARG
  // whether or not a junction exists, so the arguments are judged before any search. The path that
  // can't be cloned is tried in both places, since each input is copied.
  const Case cases[] = {
      {"no upper path", nullptr, lower, nullptr, E_INVALIDARG},
      {"no lower path", upper, nullptr, nullptr, E_INVALIDARG},
      {"out already set, even where a junction exists", upper, lower, preset, E_INVALIDARG},
      {"out already set and no junction", upper, otherBranch, preset, E_INVALIDARG},
      {"no clone of the upper path", uncopyable, lower, nullptr, E_FAIL},
      {"no clone of the lower path", upper, uncopyable, nullptr, E_FAIL},
      {"no top element", upper, empty, nullptr, E_FAIL},
      {"no junction", upper, otherBranch, nullptr, E_FAIL},
  };
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    ZELPathElement* out = c.outOnEntry;
    EXPECT_EQ(pm::MergePathElem(c.upper, c.lower, out), c.rc) << c.what;
    EXPECT_EQ(out, c.outOnEntry) << c.what;
  }
}

TEST_F(PathServices, TruncatePathElemCopiesDownToTheElementThatStandsForTheObject) {
  Bike& p = P();
  ZELIBRepAccess* sameCell = B().Handle(p.face, "Face.1 again");
  ZELPathElement* empty = B().Path({});
  // Expected both when the object is the leaf and when it isn't found. Only the code tells the two
  // apart: S_OK in the first case, S_FALSE in the second.
  const Objects whole{p.root, p.frameOcc1, p.bracketOcc1, p.bracketRepOcc1, p.pad, p.face};

  struct Case {
    const char* what;
    const ZELPathElement* path;
    const ZELBaseUnknown* object;
    HRESULT rc;
    Objects expected;
  };
  // An occurrence matches through its instance or its reference, but not through another instance
  // of the same reference: Frame stops the copy at Frame.1's occurrence, while Frame.2 matches
  // nothing and the whole path comes back. S_FALSE is a success code, so a caller that only tests
  // FAILED doesn't notice that nothing was cut.
  const Case cases[] = {
      {"the top element", p.facePath, p.root, S_OK, {p.root}},
      {"an occurrence of the instance", p.facePath, p.bracket1, S_OK, {p.root, p.frameOcc1, p.bracketOcc1}},
      {"an occurrence of the reference", p.facePath, p.frame, S_OK, {p.root, p.frameOcc1}},
      {"the root's reference", p.facePath, p.bike, S_OK, {p.root}},
      {"a representation occurrence of the instance",
       p.facePath,
       p.bracketRep1,
       S_OK,
       {p.root, p.frameOcc1, p.bracketOcc1, p.bracketRepOcc1}},
      {"a representation occurrence of the reference",
       p.facePath,
       p.bracketRep,
       S_OK,
       {p.root, p.frameOcc1, p.bracketOcc1, p.bracketRepOcc1}},
      {"the same cell through another handle", p.facePath, sameCell, S_OK, whole},
      {"an object the path does not hold: the whole path", p.facePath, p.frame2, S_FALSE, whole},
      {"an empty path: nothing", empty, p.root, S_FALSE, {}},
  };
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    ZELPathElement* out = nullptr;
    EXPECT_EQ(pm::TruncatePathElem(c.path, c.object, out), c.rc) << c.what;
    const ZELPathElement_var held = Held(out);
    EXPECT_TRUE(SameObjects(ElementsOf(out), c.expected)) << c.what;
    // The row for the empty path expects no elements and has no copy to tell from the original.
    // For the others, handing back the input would pass the comparison of elements, notably where
    // the whole path is expected.
    if (!c.expected.empty()) {
      EXPECT_NE(out, c.path) << c.what << ": a copy";
    }
  }
}

TEST_F(PathServices, TruncatePathElemFailuresAreEFail) {
  Bike& p = P();
  ZELPathElement* uncopyable = B().Path({p.root});
  B().Inject(uncopyable, ZELPLMFault::CloneGivesNone);
  ZELPathElement* const preset = p.facePath;

  struct Case {
    const char* what;
    const ZELPathElement* path;
    const ZELBaseUnknown* object;
    ZELPathElement* outOnEntry;
  };
  // Missing or filled arguments give E_FAIL here, where the other services of this test file
  // answer E_INVALIDARG. Callers may depend on that, so the difference is fixed for each kind of
  // failure.
  const Case cases[] = {
      {"no path", nullptr, p.root, nullptr},
      {"no object", p.facePath, nullptr, nullptr},
      {"out already set", p.facePath, p.root, preset},
      {"no clone", uncopyable, p.root, nullptr},
  };
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    ZELPathElement* out = c.outOnEntry;
    EXPECT_EQ(pm::TruncatePathElem(c.path, c.object, out), E_FAIL) << c.what;
    EXPECT_EQ(out, c.outOnEntry) << c.what;
  }
}

TEST_F(PathServices, GetPathElemFromOccBuildsThePathFromTheRoot) {
  Bike& p = P();
  LedgerBalance balance;
  {
    ZELPathElement* out = nullptr;
    // The service has one overload for occurrences and one for representation occurrences. The
    // handle type selects it, which is why the null cases further down are tried with both types.
    EXPECT_EQ(pm::GetPathElemFromOcc(ZELIPLMNavOccurrence_var(p.bracketOcc2), out), S_OK);
    const ZELPathElement_var held = Held(out);
    EXPECT_TRUE(SameObjects(ElementsOf(out), {p.root, p.frameOcc2, p.bracketOcc2}));
  }
  {
    ZELPathElement* out = nullptr;
    EXPECT_EQ(pm::GetPathElemFromOcc(ZELIPLMNavRepOccurrence_var(p.frameRepOcc1), out), S_OK);
    const ZELPathElement_var held = Held(out);
    EXPECT_TRUE(SameObjects(ElementsOf(out), {p.root, p.frameOcc1, p.frameRepOcc1}));
  }
  ZELPathElement* out = p.facePath;
  EXPECT_EQ(pm::GetPathElemFromOcc(ZELIPLMNavOccurrence_var(p.root), out), E_INVALIDARG) << "the host's code";
  EXPECT_EQ(out, p.facePath);
  // Back to null, so that the next two refusals are due to the empty handles and not to the filled
  // out of the previous call.
  out = nullptr;
  EXPECT_EQ(pm::GetPathElemFromOcc(ZELIPLMNavOccurrence_var(), out), E_INVALIDARG);
  EXPECT_EQ(pm::GetPathElemFromOcc(ZELIPLMNavRepOccurrence_var(), out), E_INVALIDARG);
  // Comes last because the fault stays on this occurrence until the product is destroyed. The code
  // is now E_FAIL where the filled out gave E_INVALIDARG, so the service passes on what the host
  // reports instead of one code of its own.
  B().Inject(p.bracketOcc1, ZELPLMFault::BuildPathGivesNone);
  EXPECT_EQ(pm::GetPathElemFromOcc(ZELIPLMNavOccurrence_var(p.bracketOcc1), out), E_FAIL) << "the host's code";
  EXPECT_EQ(out, nullptr);
}

// Uses no fixture: the calls get only null arguments and fail before they need a product.
TEST(PathServicesCodes, FailuresAreNegative32BitCodes) {
  // Callers test results with FAILED; on this platform long is 64 bits, so the
  // services return the host's 32-bit code.
  static_assert(
      std::is_same_v<decltype(pm::TruncatePathElem(nullptr, nullptr, std::declval<ZELPathElement*&>())), HRESULT>);
  ZELPathElement* out = nullptr;
  EXPECT_TRUE(FAILED(pm::TruncatePathElem(nullptr, nullptr, out)));
  // The bit pattern of E_FAIL, compared as unsigned because HRESULT is signed. As a 32-bit value
  // it is -2147467259, which FAILED recognises; the same bits widened into a 64-bit long would be
  // +2147500037 and pass for a success.
  EXPECT_EQ(static_cast<std::uint32_t>(pm::TruncatePathElem(nullptr, nullptr, out)), 0x80004005u);
}

}  // namespace
