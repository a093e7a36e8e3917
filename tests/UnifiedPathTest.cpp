// Tests of the unified path: parsing the host's three names of a selected
// object into one sequence of objects, and what a parsed path can do
// (compare, contain, rank, convert back, classify, print). The products are
// the bike of PathFixtures.h and, for the demo scenario, a deeper assembly;
// every test checks that the ledger is balanced once its paths are gone.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "FLPMDump.h"
#include "PathFixtures.h"
#include "ZELMatPathManager.h"
#include "ZELMatPathManagerDetail.h"
#include "ZELMatUnifiedPath.h"
#include "ZELSampleBicycle.h"

using namespace pathtest;

namespace {

using UnifiedPath = PathTest<Bike>;
using Parsed = ZELMatErrorMonad<ZELMatUnifiedPath>;
using pathtest::ElementsOf;

// The using-declaration above keeps the fixture's overload for host path elements visible; without
// it, this function would hide that overload inside the unnamed namespace. The result lists bare
// pointers in path order, so a test can compare it with objects of its product.
Objects ElementsOf(const ZELMatUnifiedPath& path) {
  Objects objects;
  for (const auto& element : path.GetCompPath()) objects.push_back(element.get());
  return objects;
}

// Can be called on either outcome: a success gives a placeholder text, so error() is read only
// when there is an error.
std::string ErrorOf(const Parsed& parsed) {
  return parsed.isValue() ? std::string("(a path)") : parsed.error().message.str();
}

// The path of a parse that must succeed; a failed parse is reported and ends
// the test binary (value() on an error asserts).
template <class Source>
ZELMatUnifiedPath Must(const Source& source) {
  // Source is any type Parse accepts; the tests pass objects in context, path elements and
  // descriptors. The result is a path of its own and outlives the local parse result.
  const Parsed parsed = ZELMatUnifiedPath::Parse(source);
  // ASSERT_TRUE cannot be used here, because it returns without a value and this function must
  // return a path. ADD_FAILURE records the message and carries on, so the reason is written before
  // value() stops the run.
  if (!parsed.isValue()) ADD_FAILURE() << "parse failed: " << ErrorOf(parsed);
  return parsed.value();
}

std::string Printed(const ZELMatUnifiedPath& path) {
  std::ostringstream out;
  out << path;
  return out.str();
}

// --- Parsing ----------------------------------------------------------------------

TEST_F(UnifiedPath, ParseOfAnObjectInContextReadsStructureThenContextThenTarget) {
  Bike& p = P();
  // The proxy points at Pad.1, and its row expects PartBody and Pad.1 at the end of the path, with
  // the proxy itself nowhere in it.
  ZELIOmbProxy* proxy = B().Proxy(p.bracketRep, "Link to Pad.1", p.pad);
  ZELIBRepAccess* orphan = B().Face(p.pad, "Face.2");
  // With this fault on, the parse cannot climb from Face.2 to Pad.1 and PartBody, so its row goes
  // from BracketRep straight to the face. A face that does give its feature, as in the first row,
  // brings both along.
  B().Inject(orphan, ZELPLMFault::OwnerGivesNone);

  struct Case {
    const char* what;
    ZELOmbObjectInContext* coic;
    Objects expected;
  };
  // An instance is followed by the reference it instantiates, and the first one is preceded by the
  // reference that contains it. The first row therefore gives 1 + 2 * 2 = 5 objects for two
  // instances, 2 for the representation and 3 for PartBody, Pad.1 and Face.1: ten in all. The rows
  // that target Pad.1 with less structure show how far the context chain fills the gap: up to the
  // last given instance, or only to Bracket when there is none.
  const Case cases[] = {
      {"two instances, a representation and a face on a feature with a father",
       p.faceCoic,
       {p.bike, p.frame1, p.frame, p.bracket1, p.bracket, p.bracketRep1, p.bracketRep, p.body, p.pad, p.face}},
      {"no representation: the context chain reaches down to the feature's representation",
       B().ObjectInContext({p.frame1, p.bracket1}, nullptr, p.pad),
       {p.bike, p.frame1, p.frame, p.bracket1, p.bracket, p.bracketRep1, p.bracketRep, p.body, p.pad}},
      {"the structure stops above the part: the context chain climbs up to it",
       B().ObjectInContext({p.frame1}, nullptr, p.pad),
       {p.bike, p.frame1, p.frame, p.bracket1, p.bracket, p.bracketRep1, p.bracketRep, p.body, p.pad}},
      {"no structure: the context chain ends at a product reference",
       B().ObjectInContext({}, nullptr, p.pad),
       {p.bracket, p.bracketRep1, p.bracketRep, p.body, p.pad}},
      {"a reference alone", B().ObjectInContext({}, nullptr, p.bike), {p.bike}},
      {"instances alone",
       B().ObjectInContext({p.frame1, p.bracket1}, nullptr, nullptr),
       {p.bike, p.frame1, p.frame, p.bracket1, p.bracket}},
      {"a representation alone",
       B().ObjectInContext({}, p.bracketRep1, nullptr),
       {p.bracket, p.bracketRep1, p.bracketRep}},
      {"a proxy: the path it builds, not the proxy",
       B().ObjectInContext({p.frame1, p.bracket1}, p.bracketRep1, proxy),
       {p.bike, p.frame1, p.frame, p.bracket1, p.bracket, p.bracketRep1, p.bracketRep, p.body, p.pad}},
      {"a face whose feature the host does not give: the face alone",
       B().ObjectInContext({p.frame1, p.bracket1}, p.bracketRep1, orphan),
       {p.bike, p.frame1, p.frame, p.bracket1, p.bracket, p.bracketRep1, p.bracketRep, orphan}},
  };
  for (const Case& c : cases) {
    // Declared before the parse result and so destroyed after it: the ledger is compared only when
    // the path has released its objects. Swapping the two declarations would count the path's own
    // references as a leak.
    LedgerBalance balance(c.what);
    const Parsed parsed = ZELMatUnifiedPath::Parse(*c.coic);
    ASSERT_TRUE(parsed.isValue()) << c.what << ": " << ErrorOf(parsed);
    const ZELMatUnifiedPath& path = parsed.value();
    EXPECT_TRUE(SameObjects(ElementsOf(path), c.expected)) << c.what;
    // The context is the first object and the target the last. In the row with a reference alone
    // both are Bike.
    EXPECT_TRUE(ZELComCmp(path.GetContext().get(), c.expected.front())) << c.what;
    EXPECT_TRUE(ZELComCmp(path.GetTarget().get(), c.expected.back())) << c.what;
  }
}

// A host call that gives nothing in the middle of the decomposition leaves
// out exactly the elements it would have given; the parts before and after
// it are still read.
TEST_F(UnifiedPath, ParseLeavesOutWhatAHostCallInTheMiddleDoesNotGive) {
  Bike& p = P();
  ZELIOmbProxy* proxy = B().Proxy(p.bracketRep, "Link to Pad.1", p.pad);
  // The seven objects that two instances and a representation give by themselves. Two rows expect
  // exactly these, because their fault removes the whole target chain and nothing else.
  const Objects structure = {p.bike, p.frame1, p.frame, p.bracket1, p.bracket, p.bracketRep1, p.bracketRep};

  struct Case {
    const char* what;
    // Null stands for the row's own object in context, which is created inside the row and has no
    // name to refer to here.
    const ZELBaseUnknown* faulty;
    ZELPLMFault fault;
    ZELOmbObjectInContext* coic;
    Objects expected;
  };
  // The faults cut at different places. A feature without father loses PartBody but keeps Pad.1
  // and Face.1. Without the instance list, Bike, Frame.1, Frame and Bracket.1 go, yet Bracket
  // stays, because the representation's step brings its own product reference.
  const Case cases[] = {
      {"the proxy builds no path: no target chain, the structure stays", proxy, ZELPLMFault::BuildPathGivesNone,
       B().ObjectInContext({p.frame1, p.bracket1}, p.bracketRep1, proxy), structure},
      {"the feature gives no father: the chain stops at the feature",
       p.pad,
       ZELPLMFault::FatherGivesNone,
       B().ObjectInContext({p.frame1, p.bracket1}, p.bracketRep1, p.face),
       {p.bike, p.frame1, p.frame, p.bracket1, p.bracket, p.bracketRep1, p.bracketRep, p.pad, p.face}},
      {"the object in context lists no instances: the representation's own step, then the target",
       nullptr,
       ZELPLMFault::ListsGiveNothing,
       B().ObjectInContext({p.frame1, p.bracket1}, p.bracketRep1, p.face),
       {p.bracket, p.bracketRep1, p.bracketRep, p.body, p.pad, p.face}},
      {"the object in context gives no target: the structure alone", nullptr, ZELPLMFault::TargetGivesNone,
       B().ObjectInContext({p.frame1, p.bracket1}, p.bracketRep1, p.face), structure},
  };
  for (const Case& c : cases) {
    const ZELBaseUnknown* const faulty = c.faulty ? c.faulty : c.coic;
    B().Inject(faulty, c.fault);
    {
      // The inner block makes the path and the balance check end while the fault is still on, so
      // what is counted is the behaviour under the fault alone.
      LedgerBalance balance(c.what);
      const Parsed parsed = ZELMatUnifiedPath::Parse(*c.coic);
      ASSERT_TRUE(parsed.isValue()) << c.what << ": " << ErrorOf(parsed);
      EXPECT_TRUE(SameObjects(ElementsOf(parsed.value()), c.expected)) << c.what;
    }
    // Rows share objects, so the fault must be switched off again: the second row's fault sits on
    // Pad.1, and the third row expects PartBody, which is reached through Pad.1.
    B().Inject(faulty, c.fault, false);
  }
}

TEST_F(UnifiedPath, ParseOfAPathElementGoesThroughItsObjectInContext) {
  Bike& p = P();
  // Frame is used twice in the bike. Going through the second occurrence of Bracket checks that
  // the parse keeps Frame.2 and does not settle for the first use of Frame.
  ZELPathElement* toBracket = B().PathTo(p.bracketOcc2);
  ZELPathElement* rootOnly = B().Path({p.root});

  struct Case {
    const char* what;
    const ZELPathElement* path;
    Objects expected;
  };
  // An occurrence below the root becomes two objects, its instance and its reference, while the
  // root has no instance and gives Bike alone. The occurrence of Bracket, two levels down, thus
  // gives 1 + 2 * 2 = 5 objects.
  const Case cases[] = {
      {"a picked face",
       p.facePath,
       {p.bike, p.frame1, p.frame, p.bracket1, p.bracket, p.bracketRep1, p.bracketRep, p.body, p.pad, p.face}},
      {"an occurrence", toBracket, {p.bike, p.frame2, p.frame, p.bracket1, p.bracket}},
      {"the root occurrence", rootOnly, {p.bike}},
  };
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    const Parsed parsed = ZELMatUnifiedPath::Parse(*c.path);
    ASSERT_TRUE(parsed.isValue()) << c.what << ": " << ErrorOf(parsed);
    EXPECT_TRUE(SameObjects(ElementsOf(parsed.value()), c.expected)) << c.what;
  }
}

TEST_F(UnifiedPath, ParseOfADescriptorDropsATargetWithoutGeometry) {
  Bike& p = P();
  PLMIOmbVirtualObjectDescriptor* descriptor = B().Descriptor(p.faceCoic);
  ZELIBRepAccess* deleted = B().Face(p.pad, "Face.2");
  // The face object still exists and still sits on Pad.1; only its geometry is gone. That is
  // enough for the descriptor's parse to leave out the target and, with it, PartBody and Pad.1, so
  // the structure alone remains.
  B().DeleteGeometry(deleted);
  PLMIOmbVirtualObjectDescriptor* ofDeleted =
      B().Descriptor(B().ObjectInContext({p.frame1, p.bracket1}, p.bracketRep1, deleted));

  LedgerBalance balance;
  // The temporary paths live until the end of the full expression, so both lists of pointers are
  // compared while the paths still hold their objects.
  EXPECT_TRUE(SameObjects(ElementsOf(Must(*descriptor)), ElementsOf(Must(*p.faceCoic))));
  EXPECT_TRUE(SameObjects(ElementsOf(Must(*ofDeleted)),
                          {p.bike, p.frame1, p.frame, p.bracket1, p.bracket, p.bracketRep1, p.bracketRep}));
}

TEST_F(UnifiedPath, ParseFailuresAreErrorValues) {
  Bike& p = P();
  ZELOmbObjectInContext* nothing = B().ObjectInContext({}, nullptr, nullptr);
  ZELPathElement* empty = B().Path({});
  ZELPathElement* uncopyable = B().Path({p.root, p.frameOcc1});
  // The path itself is well formed, the root followed by an occurrence of Frame. Only the failing
  // copy makes the parse fail, which shows that the parse works on a copy of the path element.
  B().Inject(uncopyable, ZELPLMFault::CloneGivesNone);
  PLMIOmbVirtualObjectDescriptor* ofNothing = B().Descriptor(nothing);
  // This descriptor is made from an object in context that parses well elsewhere. The fault makes
  // the descriptor return none when asked, which must end in the same error as a descriptor of
  // nothing.
  PLMIOmbVirtualObjectDescriptor* silent = B().Descriptor(p.faceCoic);
  B().Inject(silent, ZELPLMFault::ObjectInContextGivesNone);

  // The message names the kind of source the caller passed, with one exception: a descriptor
  // reports the object-in-context error. A path element keeps its own message even when the step
  // that fails is the creation of its object in context.
  const std::string coicError = "UnifiedPath::Parse - failed parsing COIC";
  const std::string pathError = "UnifiedPath::Parse - failed parsing PathElem";
  struct Case {
    const char* what;
    // A function and not a source object, since the sources have three different types and one row
    // must arm a failure just before its parse. The lambdas capture by reference, so they are
    // valid only inside this test.
    std::function<Parsed()> parse;
    std::string error;
  };
  const Case cases[] = {
      {"an object in context of nothing", [&] { return ZELMatUnifiedPath::Parse(*nothing); }, coicError},
      {"an empty path element", [&] { return ZELMatUnifiedPath::Parse(*empty); }, pathError},
      {"a path element the host cannot copy", [&] { return ZELMatUnifiedPath::Parse(*uncopyable); }, pathError},
      {"no object in context created for a path element",
       [&] {
         // Armed inside the lambda so that it hits this row's parse. Armed while the table is
         // built, it would be used up by, or reset after, an earlier row.
         ZELOmbObjectInContext::InjectCreationFailures(1);
         return ZELMatUnifiedPath::Parse(*p.facePath);
       },
       pathError},
      {"a descriptor of nothing", [&] { return ZELMatUnifiedPath::Parse(*ofNothing); }, coicError},
      {"a descriptor without object in context", [&] { return ZELMatUnifiedPath::Parse(*silent); }, coicError},
  };
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    const Parsed parsed = c.parse();
    // Clears a failure that the parse did not use up, so it cannot reach a later row or test. It
    // stands before the assertions because a failing ASSERT leaves the test at once.
    ZELOmbObjectInContext::InjectCreationFailures(0);
    ASSERT_FALSE(parsed.isValue()) << c.what;
    EXPECT_EQ(parsed.error().message.str(), c.error) << c.what;
    // The error holds a message only; no host return code is passed on to the caller.
    EXPECT_FALSE(parsed.error().hasCode()) << c.what;
  }
}

// --- Comparing and ranking ---------------------------------------------------------

TEST_F(UnifiedPath, PathsAreEqualObjectByObject) {
  Bike& p = P();
  // A second object for the same face. Paths that differ only in such handles must be equal, so
  // comparing bare pointers would not be enough.
  ZELIBRepAccess* sameCell = B().Handle(p.face, "Face.1 again");
  const ZELMatUnifiedPath x = Must(*p.faceCoic);
  const ZELMatUnifiedPath sameFace = Must(*B().ObjectInContext({p.frame1, p.bracket1}, p.bracketRep1, sameCell));
  // Ten objects like x, differing only in the second one, Frame.2 in place of Frame.1. A
  // comparison of lengths, contexts or targets would not tell the two apart.
  const ZELMatUnifiedPath otherFrame = Must(*B().ObjectInContext({p.frame2, p.bracket1}, p.bracketRep1, p.face));
  const ZELMatUnifiedPath toPad = Must(*B().ObjectInContext({p.frame1, p.bracket1}, p.bracketRep1, p.pad));
  const ZELMatUnifiedPath reparsed = Must(*p.facePath);
  // No parse gives an empty path, since a source of nothing is an error. The tests get one by
  // moving out of a copy, which leaves the source empty; the sinks then release the objects at the
  // end of their block.
  ZELMatUnifiedPath empty1 = x;
  ZELMatUnifiedPath empty2 = x;
  { ZELMatUnifiedPath sink1(std::move(empty1)), sink2(std::move(empty2)); }

  struct Case {
    const char* what;
    const ZELMatUnifiedPath& a;
    const ZELMatUnifiedPath& b;
    bool equal;
  };
  const Case cases[] = {
      {"a path and itself", x, x, true},
      {"a path and its parse again", x, reparsed, true},
      {"another handle on the same face", x, sameFace, true},
      {"the same length under another frame", x, otherFrame, false},
      {"different lengths", x, toPad, false},
      {"two empty paths", empty1, empty2, true},
      {"an empty path and a path", empty1, x, false},
  };
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    // The named method and both operators are checked on the same pair, so they cannot drift
    // apart.
    EXPECT_EQ(c.a.IsEqual(c.b), c.equal) << c.what;
    EXPECT_EQ(c.a == c.b, c.equal) << c.what;
    EXPECT_EQ(c.a != c.b, !c.equal) << c.what;
  }
}

TEST_F(UnifiedPath, IsSubPathOfFollowsTheOtherPathFromTheFirstMatch) {
  Bike& p = P();
  const ZELMatUnifiedPath x = Must(*p.faceCoic);
  const ZELMatUnifiedPath bracketOnly = Must(*B().ObjectInContext({}, nullptr, p.bracket));
  // Frame, Bracket.1, Bracket, BracketRep.1, BracketRep, PartBody: positions 2 to 7 of x, counted
  // from 0.
  const ZELMatUnifiedPath fromFrame = Must(*B().ObjectInContext({p.bracket1}, p.bracketRep1, p.body));
  const ZELMatUnifiedPath top = Must(*B().ObjectInContext({p.frame1}, nullptr, nullptr));
  const ZELMatUnifiedPath otherFrame = Must(*B().ObjectInContext({p.frame2}, nullptr, nullptr));
  const ZELMatUnifiedPath elsewhere = Must(*B().ObjectInContext({}, nullptr, B().Reference("Spare")));
  ZELMatUnifiedPath empty = x;
  { ZELMatUnifiedPath sink(std::move(empty)); }

  struct Case {
    const char* what;
    const ZELMatUnifiedPath& path;
    const ZELMatUnifiedPath& other;
    bool sub;
  };
  // The first object of the path is looked up in the other path, and from there both must agree
  // step by step. Bike, Frame.2, Frame finds Bike at position 0 of x and fails on the next object,
  // Frame.1. An empty path is a sub-path of nothing, unlike the usual convention for sequences.
  const Case cases[] = {
      {"one element the other holds", bracketOnly, x, true},
      {"a stretch in the middle", fromFrame, x, true},
      {"the top", top, x, true},
      {"itself", x, x, true},
      {"a longer path", x, fromFrame, false},
      {"the same start, then another instance", otherFrame, x, false},
      {"an element the other does not hold", elsewhere, x, false},
      {"an empty path", empty, x, false},
      {"in an empty path", x, empty, false},
  };
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    EXPECT_EQ(c.path.IsSubPathOf(c.other), c.sub) << c.what;
  }
}

TEST_F(UnifiedPath, CoreAndCoveRulesRankTwoPathsOnAReferencePath) {
  Bike& p = P();
  // X = Bike, Frame.1, Frame, Bracket.1, Bracket, BracketRep.1, BracketRep, PartBody, Pad.1, Face.1
  const ZELMatUnifiedPath x = Must(*p.faceCoic);
  // Both start at Frame; one stops at PartBody, the other goes on to Pad.1.
  const ZELMatUnifiedPath shallow = Must(*B().ObjectInContext({p.bracket1}, p.bracketRep1, p.body));
  // On X, counted from 0, both candidates start at position 2; shallow ends at 7 and deep at 8.
  // Core therefore picks deep and cove picks shallow, whichever is passed first.
  const ZELMatUnifiedPath deep = Must(*B().ObjectInContext({p.bracket1}, p.bracketRep1, p.pad));
  // Equal to deep but a different object, so a tie shows which argument was returned.
  const ZELMatUnifiedPath deepAgain = deep;
  // Starts at Bracket, below the start of `high`, which starts at Bike.
  const ZELMatUnifiedPath low = Must(*B().ObjectInContext({}, nullptr, p.bracket));
  // Starts at position 0 of X, while low starts at 4. The start is compared before the end, so
  // high wins under both rules although its last object, Frame at position 2, is above Bracket.
  const ZELMatUnifiedPath high = Must(*B().ObjectInContext({p.frame1}, nullptr, nullptr));
  const ZELMatUnifiedPath elsewhere = Must(*B().ObjectInContext({}, nullptr, B().Reference("Spare")));
  // Starts at Frame, ends at FrameRep.1, which X does not hold.
  const ZELMatUnifiedPath offX = Must(*B().ObjectInContext({}, p.frameRep1, nullptr));
  ZELMatUnifiedPath empty = x;
  { ZELMatUnifiedPath sink(std::move(empty)); }

  struct Case {
    const char* what;
    const ZELMatUnifiedPath& a;
    const ZELMatUnifiedPath& b;
    const ZELMatUnifiedPath& core;
    const ZELMatUnifiedPath& cove;
  };
  // When a candidate is empty, or its start or end is not on the reference path, there is no
  // ranking and the reference path itself comes back. A caller can recognise this by the address
  // of the result.
  const Case cases[] = {
      {"same start: core goes deeper, cove stops higher", shallow, deep, deep, shallow},
      {"the same the other way round", deep, shallow, deep, shallow},
      {"a tie: core gives b, cove gives a", deep, deepAgain, deepAgain, deep},
      {"the path that starts higher wins under both rules", low, high, high, high},
      {"the same the other way round", high, low, high, high},
      {"a start the reference path does not hold", elsewhere, deep, x, x},
      {"an end the reference path does not hold", offX, deep, x, x},
      {"an empty candidate", empty, deep, x, x},
  };
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    // Addresses are compared because the result is a reference to one of three paths. Comparing
    // contents would accept the wrong argument in the tie row.
    EXPECT_EQ(&x.GetCorePrioPath(c.a, c.b), &c.core) << c.what;
    EXPECT_EQ(&x.GetCovePrioPath(c.a, c.b), &c.cove) << c.what;
  }
  EXPECT_EQ(&empty.GetCorePrioPath(shallow, deep), &empty) << "an empty reference path ranks nothing";
}

// --- Back to the host --------------------------------------------------------------

TEST_F(UnifiedPath, GetCoicRebuildsAnObjectInContextFromThePath) {
  Bike& p = P();
  struct Case {
    const char* what;
    ZELOmbObjectInContext* source;
    Objects instances;
    const ZELBaseUnknown* rep;
    const ZELBaseUnknown* target;
  };
  // The last reference counts as a target only when no instance or representation leads to it:
  // Bracket alone is its own target, but the Frame that follows Frame.1 is not. In the last row
  // the source names no representation, yet the result has BracketRep.1, because the parse had
  // found it on the way up from Pad.1.
  const Case cases[] = {
      {"a face", p.faceCoic, {p.frame1, p.bracket1}, p.bracketRep1, p.face},
      {"instances alone: the last reference is no target",
       B().ObjectInContext({p.frame1}, nullptr, nullptr),
       {p.frame1},
       nullptr,
       nullptr},
      {"a representation alone: its reference is no target",
       B().ObjectInContext({}, p.bracketRep1, nullptr),
       {},
       p.bracketRep1,
       nullptr},
      {"a reference alone is its own target", B().ObjectInContext({}, nullptr, p.bracket), {}, nullptr, p.bracket},
      {"a feature without structure", B().ObjectInContext({}, nullptr, p.pad), {}, p.bracketRep1, p.pad},
  };
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    const ZELMatUnifiedPath path = Must(*c.source);
    const ZELMatCBURef<ZELOmbObjectInContext> coic = path.GetCoic();
    EXPECT_EQ(ZELHostLedger::RefCount(coic.get()), 1) << c.what << ": the result is its only holder";

    ZELListPtrZELIPLMComponent instances;
    // Declared after the list and so destroyed before it, while the entries can still be reached.
    ZELMatPathManager::detail::ScopedEntries guard(instances);
    coic->ListPathComponents(instances);
    EXPECT_TRUE(SameObjects(EntriesOf(instances), c.instances)) << c.what;
    // Adopt takes over the reference the getter hands out without adding another; an extra one
    // would upset the ledger balance of the row.
    const ZELBaseUnknown_var rep = ZELBaseUnknown_var::Adopt(coic->GetRepComponent());
    const ZELBaseUnknown_var target = ZELBaseUnknown_var::Adopt(coic->GetTargetObject(CLSID_ZELBaseUnknown));
    EXPECT_TRUE(ZELComCmp(rep, c.rep)) << c.what << ": representation " << Name(rep);
    EXPECT_TRUE(ZELComCmp(target, c.target)) << c.what << ": target " << Name(target);
    // The rebuilt object may spell out more than the source did, so the round trip is checked on
    // the parsed objects and not on the three names.
    EXPECT_TRUE(SameObjects(ElementsOf(Must(*coic)), ElementsOf(path))) << c.what << ": parses back to the path";
  }
}

TEST_F(UnifiedPath, GetCoicStopsOnTheHostsAssertionWhenNothingIsCreated) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ZELMatUnifiedPath path = Must(*P().faceCoic);
  // The statement runs in a child process, so the injected creation failure stays there and needs
  // no reset in this one. The result of GetCoic is never returned: the host's assertion ends the
  // child first.
  EXPECT_DEATH(
      {
        ZELOmbObjectInContext::InjectCreationFailures(1);
        path.GetCoic();
      },
      "NullPointerAssertion");
}

TEST_F(UnifiedPath, GetPathElemsGivesTheCompletePathUnderEveryOccurrenceOfTheRoot) {
  Bike& p = P();
  ZELIPLMNavReference* loose = B().Reference("Loose");
  // Loose contains Bracket but is not used in the bike, so it has no occurrence. Its path parses
  // well and still gives no path elements.
  B().Instance(loose, p.bracket);
  const ZELMatUnifiedPath fromBike = Must(*p.faceCoic);
  // Starts at Frame, which the bike uses twice, so there are two ways down from the root. The path
  // from Bike names Frame.1 and therefore has only one.
  const ZELMatUnifiedPath fromFrame = Must(*B().ObjectInContext({p.bracket1}, p.bracketRep1, p.body));
  const ZELMatUnifiedPath unopened = Must(*B().ObjectInContext({}, nullptr, loose));
  ZELMatUnifiedPath empty = fromBike;
  { ZELMatUnifiedPath sink(std::move(empty)); }

  struct Case {
    const char* what;
    const ZELMatUnifiedPath& path;
    std::vector<Objects> expected;
  };
  // An instance and its reference merge into one occurrence, while features and faces stay as they
  // are. The ten objects of the first path become seven elements: the root, three occurrences for
  // Frame, Bracket and the representation, then PartBody, Pad.1 and Face.1.
  const Case cases[] = {
      {"from the root", fromBike, {{p.root, p.frameOcc1, p.bracketOcc1, p.bracketRepOcc1, p.body, p.pad, p.face}}},
      {"from a reference used twice",
       fromFrame,
       {{p.root, p.frameOcc1, p.bracketOcc1, p.bracketRepOcc1, p.body},
        {p.root, p.frameOcc2, p.bracketOcc2, p.bracketRepOcc2, p.body}}},
      {"a root without occurrence", unopened, {}},
      {"an empty path", empty, {}},
  };
  for (const Case& c : cases) {
    LedgerBalance balance(c.what);
    const std::vector<ZELMatCBURef<ZELPathElement>> paths = c.path.GetPathElems();
    // An assertion that stops the test, because the loop below indexes the expected lists by the
    // size of the result.
    ASSERT_EQ(paths.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_TRUE(SameObjects(ElementsOf(paths[i].get()), c.expected[i])) << c.what;
      EXPECT_EQ(paths[i]->CursorPosition(), 1) << c.what << ": on the top element";
      EXPECT_EQ(ZELHostLedger::RefCount(paths[i].get()), 1) << c.what << ": the vector is the only holder";
    }
  }
}

// --- Representation and classification ----------------------------------------

TEST_F(UnifiedPath, GetRepInstAndGetRepRefFindTheFirstRepresentationOnThePath) {
  Bike& p = P();
  const ZELMatUnifiedPath face = Must(*p.faceCoic);
  const ZELMatUnifiedPath structure = Must(*B().ObjectInContext({p.frame1, p.bracket1}, nullptr, nullptr));
  // Starts after both paths are parsed, so it covers only the references taken by the getters.
  // Their results are declared later and are released before the check.
  LedgerBalance balance;

  const auto repInst = face.GetRepInst();
  ASSERT_TRUE(repInst.isValue());
  EXPECT_TRUE(ZELComCmp(repInst.value().get(), p.bracketRep1));
  const auto repRef = face.GetRepRef();
  ASSERT_TRUE(repRef.isValue());
  EXPECT_TRUE(ZELComCmp(repRef.value().get(), p.bracketRep));

  // A path of instances alone is valid but holds no representation. The getters answer with an
  // error value and its message, not with a null reference.
  const auto noInst = structure.GetRepInst();
  ASSERT_FALSE(noInst.isValue());
  EXPECT_EQ(noInst.error().message.str(), "UnifiedPath::GetRepInst - cannot find a RepInstance");
  const auto noRef = structure.GetRepRef();
  ASSERT_FALSE(noRef.isValue());
  EXPECT_EQ(noRef.error().message.str(), "UnifiedPath::GetRepRef - cannot find a RepReference");
}

TEST_F(UnifiedPath, IsDesignReadsTheRepresentationOrElseTheTarget) {
  Bike& p = P();
  // One representation of the bracket per row, with its attributes.
  const auto rep = [&](const char* name, const char* discipline, const char* usage) {
    // A fresh representation for the row keeps its attributes apart from those of the others. A
    // null argument leaves the attribute unset, which is not the same as setting it to an empty
    // text.
    auto r = B().Rep(p.bracket, name);
    if (discipline) B().SetAttribute(r.reference, "V_discipline", discipline);
    if (usage) B().SetAttribute(r.reference, "V_usage", usage);
    return B().ObjectInContext({}, r.instance, B().Feature(r.reference, std::string(name) + " body"));
  };
  // Without a representation reference on the path: its reference stops
  // offering the interface, so only the target decides.
  const auto hidden = [&](const char* name, bool weld) {
    auto r = B().Rep(p.bracket, name);
    // Done before the object in context is parsed, so the path never gets a representation
    // reference and the decision falls to the target.
    ZELPLMObjectOf(r.reference)->WithdrawInterface(IID_ZELIPLMNavRepReference);
    ZELISpecObject* target = weld ? B().WeldElement(r.reference, "Weld.1") : B().Feature(r.reference, "Pad.9");
    return B().ObjectInContext({}, nullptr, target);
  };

  struct Case {
    const char* what;
    ZELOmbObjectInContext* coic;
    bool design;
  };
  // With a representation, the discipline must be Design and the usage either absent or one of
  // 3DPart, 3DShape and Internal3DShape. Without one, a product reference or a weld as the last
  // object counts as design and another feature does not.
  const Case cases[] = {
      {"design, no usage", p.faceCoic, true},
      {"design, 3DPart", rep("Rep3DPart", "Design", "3DPart"), true},
      {"design, 3DShape", rep("Rep3DShape", "Design", "3DShape"), true},
      {"design, Internal3DShape", rep("RepInternal", "Design", "Internal3DShape"), true},
      {"design, another usage", rep("RepDrawing", "Design", "Drawing"), false},
      {"another discipline", rep("RepAnalysis", "Analysis", nullptr), false},
      {"no discipline", rep("RepBare", nullptr, nullptr), false},
      {"no representation: a product reference", B().ObjectInContext({p.frame1}, nullptr, nullptr), true},
      {"no representation: a weld", hidden("RepWeld", true), true},
      {"no representation: a feature of another type", hidden("RepPad", false), false},
  };
  for (const Case& c : cases) {
    const ZELMatUnifiedPath path = Must(*c.coic);
    LedgerBalance balance(c.what);
    EXPECT_EQ(path.IsDesign(), c.design) << c.what;
  }
}

// --- Printing and lifecycle ---------------------------------------------------------

TEST_F(UnifiedPath, PrintingWritesTheAliasesJoinedByArrows) {
  Bike& p = P();
  const ZELMatUnifiedPath x = Must(*p.faceCoic);
  const ZELMatUnifiedPath three = Must(*B().ObjectInContext({}, p.bracketRep1, nullptr));
  // Removed after parsing and before printing: the names are read from the objects when the path
  // is printed, so both paths show NO_NAME in that place.
  B().RemoveAlias(p.bracketRep);
  ZELMatUnifiedPath empty = x;
  { ZELMatUnifiedPath sink(std::move(empty)); }

  LedgerBalance balance;
  // Arrows stand only between elements: three objects give two arrows, and an empty path prints
  // nothing at all.
  EXPECT_EQ(Printed(x),
            "Alias=Bike->Alias=Frame.1->Alias=Frame->Alias=Bracket.1->Alias=Bracket->Alias=BracketRep.1->"
            "Alias=NO_NAME->Alias=PartBody->Alias=Pad.1->Alias=Face.1");
  EXPECT_EQ(Printed(three), "Alias=Bracket->Alias=BracketRep.1->Alias=NO_NAME");
  EXPECT_EQ(Printed(empty), "");
}

TEST_F(UnifiedPath, APathKeepsItsObjectsAndMovingEmptiesTheSource) {
  Bike& p = P();
  ZELMatUnifiedPath path = Must(*p.faceCoic);
  // Taken while path already holds the face, so the copy must add exactly one and the move none.
  const long held = ZELHostLedger::RefCount(p.face);
  {
    const ZELMatUnifiedPath copy = path;
    EXPECT_EQ(ZELHostLedger::RefCount(p.face), held + 1);
  }
  EXPECT_EQ(ZELHostLedger::RefCount(p.face), held);

  ZELMatUnifiedPath moved = std::move(path);
  // Being empty after a move is a guarantee of the class, not just a valid unspecified state;
  // other tests rely on it to make their empty paths.
  EXPECT_TRUE(path.GetCompPath().empty());
  EXPECT_EQ(ZELHostLedger::RefCount(p.face), held);
  path = moved;
  EXPECT_TRUE(path == moved);
  ZELMatUnifiedPath& same = path;
  // A self-move through a second name. A move assignment that cleared its destination first would
  // lose all ten objects here.
  path = std::move(same);
  EXPECT_EQ(path.GetCompPath().size(), 10u) << "moving a path onto itself changes nothing";
}

TEST_F(UnifiedPath, ContextAndTargetOfAnEmptyPathAssert) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ZELMatUnifiedPath path = Must(*P().faceCoic);
  { ZELMatUnifiedPath sink(std::move(path)); }
  // The expected text is a regular expression, hence the escaped parentheses. The first call dies
  // in a child process, so the second can still be checked.
  EXPECT_DEATH(path.GetContext(), "ZELOmxAssertImpl: assertion failed: !_componentPath.empty\\(\\)");
  EXPECT_DEATH(path.GetTarget(), "ZELOmxAssertImpl: assertion failed: !_componentPath.empty\\(\\)");
}

// --- Demo scenario ----------------------------------------------------------------

// A face of a body in a part deep in an assembly, and the calls a caller
// makes on it: parse the three kinds of selection, print, rank, complete a
// partial path from the root, dump the object in context.
using Assembly = ZELSampleBicycle;
using DemoScenario = PathTest<Assembly>;

TEST_F(DemoScenario, ParsePrintRankCompleteAndDump) {
  Assembly& a = P();
  ZELPathElement* picked = B().PathTo(a.shaftRepOcc, {a.pad, a.face});  // the selection of a face
  ZELOmbObjectInContext* feature = B().ObjectInContext({a.drivetrain1, a.gearbox1, a.shaft1}, a.shaftRep1, a.pad);
  PLMIOmbVirtualObjectDescriptor* descriptor = B().Descriptor(feature);
  ZELPathElement* instance = B().PathTo(a.shaftOcc);           // the selection of a part
  // Two host objects, the instance Shaft.1 and its reference, with nothing above them and no
  // occurrences. It cannot be used from the root until it is completed below.
  ZELPathElement* partial = B().Path({a.shaft1, a.shaftRef});  // the part, seen from its assembly

  LedgerBalance balance;
  const Parsed facePath = ZELMatUnifiedPath::Parse(*picked);
  const Parsed featurePath = ZELMatUnifiedPath::Parse(*descriptor);
  const Parsed instancePath = ZELMatUnifiedPath::Parse(*instance);
  // All three are checked before the first value() call, which would assert on an error.
  ASSERT_TRUE(facePath.isValue() && featurePath.isValue() && instancePath.isValue());

  std::ostringstream out;
  out << facePath.value() << "\n" << featurePath.value() << "\n" << instancePath.value() << "\n";
  EXPECT_EQ(out.str(),
            "Alias=Bike->Alias=Drivetrain.1->Alias=Drivetrain->Alias=Gearbox.1->Alias=Gearbox->Alias=Shaft.1->"
            "Alias=Shaft->Alias=ShaftRep.1->Alias=ShaftRep->Alias=PartBody->Alias=Pad.1->Alias=Face.1\n"
            "Alias=Bike->Alias=Drivetrain.1->Alias=Drivetrain->Alias=Gearbox.1->Alias=Gearbox->Alias=Shaft.1->"
            "Alias=Shaft->Alias=ShaftRep.1->Alias=ShaftRep->Alias=PartBody->Alias=Pad.1\n"
            "Alias=Bike->Alias=Drivetrain.1->Alias=Drivetrain->Alias=Gearbox.1->Alias=Gearbox->Alias=Shaft.1->"
            "Alias=Shaft\n");

  // Both start at Bike: the core rule prefers the feature (deeper), the cove
  // rule the part (higher).
  const ZELMatUnifiedPath& x = facePath.value();
  // All candidates start at position 0 of x. Counted from there, the feature ends at 10 (Pad.1)
  // and the part at 6 (Shaft), so core takes the first and cove the second.
  EXPECT_EQ(&x.GetCorePrioPath(featurePath.value(), instancePath.value()), &featurePath.value());
  EXPECT_EQ(&x.GetCovePrioPath(featurePath.value(), instancePath.value()), &instancePath.value());
  EXPECT_TRUE(instancePath.value().IsSubPathOf(x));
  EXPECT_TRUE(x.IsDesign());

  ZELPathElement* completed = nullptr;
  // The occurrence of Gearbox supplies the way from the root, and the partial path supplies the
  // step below it. The result must hold the same elements as the selection of the part, so Shaft.1
  // and its reference have become one occurrence.
  ASSERT_EQ(ZELMatPathManager::CompletePathElem(ZELIPLMNavOccurrence_var(a.gearboxOcc), partial, completed), S_OK);
  // Takes ownership of the path handed out through the output argument, so it is released before
  // the ledger check at the end.
  const ZELPathElement_var held = ZELPathElement_var::Adopt(completed);
  EXPECT_TRUE(SameObjects(ElementsOf(completed), ElementsOf(instance)));

  const ZELMatCBURef<ZELOmbObjectInContext> coic = x.GetCoic();
  std::ostringstream dump;
  dump << FLPMDump<ZELOmbObjectInContext>(coic.get());
  // The three instances are Drivetrain.1, Gearbox.1 and Shaft.1. Only two lines of the dump are
  // searched for, so the rest of its layout may change without breaking this test.
  EXPECT_NE(dump.str().find("- Path Instance(s) : 3\n"), std::string::npos) << dump.str();
  EXPECT_NE(dump.str().find("- Target : Alias=Face.1\n"), std::string::npos) << dump.str();
}

}  // namespace
