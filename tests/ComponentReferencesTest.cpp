// Counted references to host components, their interface queries and error
// texts, the weak-reference holder, and the ranges over host pointer lists.
//
// Every test runs under the ledger: once the values under test are gone (and
// the product they were taken from), every host object's count must be back
// where it started, so a leaked reference or one dropped twice shows up.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZELComponent.h"
#include "ZELHostLedger.h"
#include "ZELMatLedgerBalance.h"
#include "ZELMatCBURef.h"
#include "ZELMatCBUWrapper.h"
#include "ZELMatDereferenceIterable.h"
#include "ZELMatZELListWrapper.h"
#include "ZELProductBuilder.h"
#include "ZELSysWeakRef.h"

namespace {

using ListWrapper = ZELMatZELListWrapper<ZELListPtrZELPathElement>;
using PathRange = ZELMatDereferenceIterable<ListWrapper>;

// A component that offers nothing but the root interface and has no alias.
class Plain : public ZELComponent {
 public:
  Plain() : ZELComponent("TestPlain") {}
};

// A component whose query for ZELISpecObject misbehaves in one of two ways:
// it fails but still hands a counted pointer over, or it succeeds with an
// interface of another component (which a test marks dead).
class Forwarder : public ZELComponent {
 public:
  // FailWithPointer pairs an error code with a counted pointer, so a caller that looks only at the
  // code would leak it. Forward reports plain success.
  enum class Mode { FailWithPointer, Forward };
  // Takes its own count on `other`, so the target outlives whatever the test does with it until
  // this component is destroyed. `other` must not be null.
  Forwarder(Mode mode, ZELISpecObject* other) : ZELComponent("TestForwarder"), _mode(mode), _other(other) {
    _other->AddRef();
  }
  ~Forwarder() override { _other->Release(); }

  // Compares the address of the id, not its contents, so only the object that ClassId() refers to
  // is caught; other ids take the normal path. The count is added in both modes before the pointer
  // goes out, so the receiver owes one Release even when the result is E_FAIL.
  HRESULT QueryInterface(const ZELGUID& iid, void** out) const override {
    if (&iid != &ZELISpecObject::ClassId()) return ZELComponent::QueryInterface(iid, out);
    _other->AddRef();
    *out = static_cast<ZELBaseUnknown*>(_other);
    return _mode == Mode::FailWithPointer ? E_FAIL : S_OK;
  }

 private:
  Mode _mode;
  ZELISpecObject* _other;
};

std::string PointerText(const void* pointer) {
  std::ostringstream text;
  text << pointer;
  return text.str();
}

// The printed form of a reference holding `held`, piece by piece, from the
// objects themselves.
std::string Printed(const ZELBaseUnknown* held, const char* state, const std::string& alias = "") {
  // `held` must not be null. It may be an interface pointer, so the implementation is looked up
  // separately and both addresses and type names go into the text.
  const ZELBaseUnknown* impl = held->GetImpl(0);
  std::string text = "[Impl: " + PointerText(impl) + " [" + impl->IsA() + "]" + " Interface: " + PointerText(held) +
                     " [" + held->IsA() + "]" + " [[" + state + "]]";
  // Without an alias the whole label is left out. For a Plain the text ends in "[[ALIVE]]]", while
  // for the pad it ends in "[[DEAD]] Alias: Pad.1]".
  if (!alias.empty()) text += " Alias: " + alias;
  return text + "]";
}

template <class T>
std::string Print(const ZELMatCBURef<T>& reference) {
  std::ostringstream text;
  text << reference;
  return text.str();
}

// Gives the error text, or "<value>" on success, so that comparing with an expected message fails
// readably instead of asking a value for its error. It also checks that the error carries only
// text and no code.
template <class T>
std::string MessageOf(const ZELMatErrorMonad<T>& result) {
  if (result.isValue()) return "<value>";
  EXPECT_FALSE(result.error().hasCode());
  return result.error().message.ConvertToChar();
}

class ComponentReferences : public ::testing::Test {
 protected:
  // The balance starts before the product is built, so objects the product creates fall inside the
  // period it watches.
  void SetUp() override {
    _balance.emplace();
    _product = std::make_unique<ZELProductBuilder>();
    _bracket = _product->Reference("Bracket");
    auto rep = _product->Rep(_bracket, "BracketRep");
    _repReference = rep.reference;
    _repInstance = rep.instance;
    _pad = _product->Feature(_repReference, "Pad.1");
  }
  // Reverse order of SetUp: the product has to give up its own references before the balance
  // closes, or they would look like leaks.
  void TearDown() override {
    _product.reset();
    _balance.reset();
  }

  static ZELBaseUnknown* ImplOf(const ZELBaseUnknown* object) { return object->GetImpl(0); }

  // Optional, so that its start and end can be placed exactly in SetUp and TearDown rather than
  // tied to the life of the fixture.
  std::optional<zelmat::test::LedgerBalance> _balance;
  std::unique_ptr<ZELProductBuilder> _product;
  // These four pointers are borrowed: the fixture neither adds nor releases a count for them, so
  // they must not be used once `_product` is reset.
  ZELIPLMNavReference* _bracket = nullptr;
  ZELIPLMNavRepReference* _repReference = nullptr;
  ZELIPLMNavRepInstance* _repInstance = nullptr;
  ZELISpecObject* _pad = nullptr;
};

TEST_F(ComponentReferences, EachReferenceHoldsOneCountThroughCopiesAssignmentsAndMoves) {
  // The product holds references of its own, so the test compares against starting counts instead
  // of absolute numbers.
  const long bracket = ZELHostLedger::RefCount(_bracket);
  const long pad = ZELHostLedger::RefCount(_pad);
  {
    ZELMatCBURef<ZELBaseUnknown> first(*ImplOf(_bracket));
    EXPECT_EQ(ZELHostLedger::RefCount(_bracket), bracket + 1);
    ZELMatCBURef<ZELBaseUnknown> copy(first);
    EXPECT_EQ(ZELHostLedger::RefCount(_bracket), bracket + 2);

    ZELMatCBURef<ZELBaseUnknown> other(ImplOf(_pad));
    copy = other;  // moves one count from the bracket to the pad
    EXPECT_EQ(ZELHostLedger::RefCount(_bracket), bracket + 1);
    EXPECT_EQ(ZELHostLedger::RefCount(_pad), pad + 2);
    EXPECT_EQ(copy.get(), ImplOf(_pad));

    // Moving copies: the source keeps its object and its count.
    ZELMatCBURef<ZELBaseUnknown> moved(std::move(first));
    EXPECT_EQ(first.get(), ImplOf(_bracket));
    // Two holders remain on the bracket, `first` and `moved`, because `copy` has gone over to the
    // pad.
    EXPECT_EQ(ZELHostLedger::RefCount(_bracket), bracket + 2);
    other = std::move(moved);
    EXPECT_EQ(moved.get(), ImplOf(_bracket));
    // Now `first`, `moved` and `other` hold the bracket, which makes three; `other` gave up its
    // pad count, leaving only `copy` there.
    EXPECT_EQ(ZELHostLedger::RefCount(_bracket), bracket + 3);
    EXPECT_EQ(ZELHostLedger::RefCount(_pad), pad + 1);
  }
  EXPECT_EQ(ZELHostLedger::RefCount(_bracket), bracket);
  EXPECT_EQ(ZELHostLedger::RefCount(_pad), pad);
}

TEST_F(ComponentReferences, SelfAssignmentKeepsTheOnlyReference) {
  // The holders under test own the last count: dropping it before taking the
  // new one would delete the object.
  auto* plain = new Plain;
  ZELMatCBURef<ZELBaseUnknown> reference(*plain);
  // A new component starts with one count, owned by the test. Giving it back leaves `reference` as
  // the sole owner, with a count of 1.
  plain->Release();
  ZELMatCBURef<ZELBaseUnknown>& same = reference;
  reference = same;
  EXPECT_EQ(ZELHostLedger::RefCount(plain), 1);
  // Reads through the pointer as well, since the object has to be still there after the assignment
  // and not merely have the right count.
  EXPECT_STREQ(reference->IsA(), "TestPlain");

  auto* owner = new Plain;
  ZELSysWeakRef* weak = owner->GetComponentWeakRef();
  ZELMatCBUWrapper<ZELSysWeakRef> holder(weak);
  // GetComponentWeakRef hands over a counted pointer. Returning that count leaves the holder's,
  // plus whatever the component itself keeps until it goes.
  weak->Release();
  owner->Release();  // the component is gone; its weak reference lives on in the holder
  // Stops the test here if the holder is not the last owner, because the self-assignment below
  // would then prove nothing.
  ASSERT_EQ(ZELHostLedger::WeakRefCount(weak), 1);
  ZELMatCBUWrapper<ZELSysWeakRef>& alias = holder;
  holder = alias;
  EXPECT_EQ(ZELHostLedger::WeakRefCount(weak), 1);
  EXPECT_EQ(holder->GetComponent(), nullptr);
}

TEST_F(ComponentReferences, WeakReferenceHolderCountsCopiesAndAssignments) {
  ZELSysWeakRef* bracketWeak = _bracket->GetComponentWeakRef();
  ZELSysWeakRef* padWeak = _pad->GetComponentWeakRef();
  // These starting counts already include the ones the two getter calls above gave to the test.
  const long bracket = ZELHostLedger::WeakRefCount(bracketWeak);
  const long pad = ZELHostLedger::WeakRefCount(padWeak);
  {
    ZELMatCBUWrapper<ZELSysWeakRef> empty;
    EXPECT_TRUE(empty.isNull());
    ZELMatCBUWrapper<ZELSysWeakRef> holder(bracketWeak);
    ZELMatCBUWrapper<ZELSysWeakRef> copy(holder);
    EXPECT_EQ(ZELHostLedger::WeakRefCount(bracketWeak), bracket + 2);

    // The temporary also counts the pad's weak reference, but gives it back at the end of the
    // statement, so only the count held by `copy` remains.
    copy = ZELMatCBUWrapper<ZELSysWeakRef>(padWeak);
    EXPECT_EQ(ZELHostLedger::WeakRefCount(bracketWeak), bracket + 1);
    EXPECT_EQ(ZELHostLedger::WeakRefCount(padWeak), pad + 1);

    holder = empty;  // drops its reference and holds nothing
    EXPECT_TRUE(holder.isNull());
    // Both former holders have left the bracket by now: `copy` went to the pad and `holder` was
    // emptied.
    EXPECT_EQ(ZELHostLedger::WeakRefCount(bracketWeak), bracket);
    empty = copy;
    EXPECT_EQ(ZELHostLedger::WeakRefCount(padWeak), pad + 2);
  }
  EXPECT_EQ(ZELHostLedger::WeakRefCount(bracketWeak), bracket);
  EXPECT_EQ(ZELHostLedger::WeakRefCount(padWeak), pad);
  // Gives back the counts obtained from the getters. This comes after the comparisons, whose
  // starting values include them.
  bracketWeak->Release();
  padWeak->Release();
}

TEST_F(ComponentReferences, PrintedFormShowsImplementationInterfaceStateAndAlias) {
  auto* plain = new Plain;
  const ZELMatCBURef<ZELBaseUnknown> bracket(*ImplOf(_bracket));
  const ZELMatCBURef<ZELIPLMNavRepInstance> throughInterface(*_repInstance);
  const ZELMatCBURef<ZELBaseUnknown> anonymous(*plain);
  // From here `anonymous` alone keeps the component alive, so the raw pointer `plain` stays usable
  // below only as long as that reference does.
  plain->Release();

  EXPECT_EQ(Print(bracket), Printed(ImplOf(_bracket), "ALIVE", "Bracket"));
  // Seen through an interface, the implementation and the held pointer differ.
  ASSERT_NE(static_cast<const void*>(_repInstance), static_cast<const void*>(ImplOf(_repInstance)));
  EXPECT_EQ(Print(throughInterface), Printed(_repInstance, "ALIVE", "BracketRep.1"));
  EXPECT_EQ(Print(anonymous), Printed(plain, "ALIVE"));

  _product->MarkDead(_bracket);
  // Taken after the three references exist and the bracket is marked, so any difference can come
  // only from printing.
  const auto beforePrinting = ZELHostLedger::Snapshot();
  EXPECT_EQ(Print(bracket), Printed(ImplOf(_bracket), "DEAD", "Bracket"));
  EXPECT_EQ(ZELHostLedger::Snapshot(), beforePrinting) << "printing must not keep or drop references";
  _product->MarkDead(_bracket, false);
}

// Queries that succeed give the object through the interface with exactly one
// reference, and leave nothing behind once the value is gone.
template <class I>
void ExpectQueryGives(ZELBaseUnknown* object, I* expected) {
  // Three calls share this helper's lines, so the interface name tells which one failed.
  SCOPED_TRACE(I::ClassName());
  const long before = ZELHostLedger::RefCount(object);
  {
    const ZELMatCBURef<ZELBaseUnknown> reference(*object);
    const auto viaReference = reference.Query<I>();
    ASSERT_TRUE(viaReference.isValue()) << MessageOf(viaReference);
    EXPECT_EQ(viaReference.value().get(), expected);
    // One count for `reference` and one for the queried value. The count taken through the
    // interface shows up on the implementation, as both belong to one component.
    EXPECT_EQ(ZELHostLedger::RefCount(object), before + 2);

    const auto viaPointer = ZELMatCBURef<ZELBaseUnknown>::Query<I>(object);
    ASSERT_TRUE(viaPointer.isValue()) << MessageOf(viaPointer);
    EXPECT_EQ(viaPointer.value().get(), expected);
    // The static form needs no holder and adds just the count of its own result: `reference`,
    // `viaReference` and `viaPointer` make three.
    EXPECT_EQ(ZELHostLedger::RefCount(object), before + 3);
  }
  EXPECT_EQ(ZELHostLedger::RefCount(object), before);
}

TEST_F(ComponentReferences, QueryForAnOfferedInterfaceGivesOneCountedReference) {
  // The queries start from the implementation pointer, so the expected interface pointer has to
  // come out of a real query.
  ExpectQueryGives<ZELIPLMNavRepInstance>(ImplOf(_repInstance), _repInstance);
  ExpectQueryGives<ZELIPLMNavRepReference>(ImplOf(_repReference), _repReference);
  ExpectQueryGives<ZELISpecObject>(ImplOf(_pad), _pad);
}

TEST_F(ComponentReferences, QueryOnANullPointerNamesTheInterface) {
  const auto result = ZELMatCBURef<ZELBaseUnknown>::Query<ZELISpecObject>(nullptr);
  EXPECT_EQ(MessageOf(result),
            "Logical error: Trying to query the interface ZELISpecObject with a null underlying pointer");
}

TEST_F(ComponentReferences, QueryFailuresDescribeTheObjectAndReleaseWhatTheyGot) {
  // Each case prepares a queried object; `expected` is built from the objects.
  struct Case {
    const char* name;
    // Borrowed; the objects made with new are released at the end of the test, after the last case
    // has run.
    ZELBaseUnknown* object;
    std::string expected;
  };
  const std::string prefix = "Logical error: Trying to query the interface ZELISpecObject ";

  ZELBaseUnknown* deadPad = ImplOf(_pad);
  _product->MarkDead(deadPad);

  auto* withoutPointer = new Plain;
  // Makes the query for this interface report success while handing over no pointer, which must be
  // treated as a failure.
  withoutPointer->InjectQueryWithoutPointer(ZELISpecObject::ClassId());

  ZELISpecObject* otherPad = _product->Feature(_repReference, "Pad.2");
  auto* failing = new Forwarder(Forwarder::Mode::FailWithPointer, otherPad);

  ZELISpecObject* deadTarget = _product->Feature(_repReference, "Pocket.1");
  // Only the target is dead. The forwarder itself stays alive, so the query gets past the check on
  // the queried object and fails on what came back.
  _product->MarkDead(deadTarget);
  auto* forwardingToDead = new Forwarder(Forwarder::Mode::Forward, deadTarget);

  const std::vector<Case> cases = {
      {"dead object", deadPad, prefix + "on the dead object " + Printed(deadPad, "DEAD", "Pad.1")},
      {"interface not offered", ImplOf(_bracket),
       prefix + "failed on " + Printed(ImplOf(_bracket), "ALIVE", "Bracket")},
      {"success without a pointer", withoutPointer, prefix + "failed on " + Printed(withoutPointer, "ALIVE")},
      {"failure with a pointer", failing, prefix + "failed on " + Printed(failing, "ALIVE")},
      {"returned object dead", forwardingToDead,
       prefix + "on the object " + Printed(forwardingToDead, "ALIVE") +
           ". The query returned a dead object: " + Printed(deadTarget, "DEAD", "Pocket.1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The snapshot covers more than the queried object: a pointer kept from the failing forwarder
    // would raise the count of `otherPad`, not that of the forwarder.
    const auto counts = ZELHostLedger::Snapshot();
    {
      // The block ends the reference's life before the counts are compared.
      const ZELMatCBURef<ZELBaseUnknown> reference(*c.object);
      EXPECT_EQ(MessageOf(reference.Query<ZELISpecObject>()), c.expected);
    }
    EXPECT_EQ(MessageOf(ZELMatCBURef<ZELBaseUnknown>::Query<ZELISpecObject>(c.object)), c.expected);
    EXPECT_EQ(ZELHostLedger::Snapshot(), counts) << ZELHostLedger::Difference(counts, ZELHostLedger::Snapshot());
  }
  EXPECT_NE(cases[0].expected.find(" [[DEAD]]"), std::string::npos);

  // Returns the test's own counts. The forwarders then release their targets in their destructors,
  // which has to happen before TearDown closes the balance.
  withoutPointer->Release();
  failing->Release();
  forwardingToDead->Release();
}

// Lists of path elements: 0 stands for a null entry, 1 for A, 2 for B.
struct ListCase {
  const char* name;
  std::vector<int> entries;
};

// GoogleTest finds this by argument lookup and shows the case name instead of the raw bytes of the
// struct.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class ComponentReferenceLists : public ComponentReferences, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ComponentReferenceLists, YieldOneReferencePerNonNullEntryInIndexOrder) {
  // The position in this array is the entry code used by the cases, so index 0 has to stay null.
  ZELPathElement* const objects[] = {nullptr, _product->Path({_bracket}), _product->Path({_repInstance})};
  ZELListPtrZELPathElement list;
  std::vector<ZELPathElement*> expected;
  for (int entry : GetParam().entries) {
    list.Append(objects[entry]);
    if (entry) expected.push_back(objects[entry]);
  }
  // Read after the list is filled, so whatever appending does to the counts is already included.
  const long a = ZELHostLedger::RefCount(objects[1]);
  const long b = ZELHostLedger::RefCount(objects[2]);
  // The number of references the range should hold on one element. For RepeatedEntry {1, 0, 1} the
  // expected list is A, A, so A gains two counts and B none.
  const auto countOf = [&](const ZELPathElement* p) {
    return static_cast<long>(std::count(expected.begin(), expected.end(), p));
  };

  auto wrapper = std::make_shared<ListWrapper>(list);
  std::vector<ZELPathElement*> raw(wrapper->begin(), wrapper->end());
  // The plain wrapper passes null entries through; leaving them out is the work of the range built
  // on top of it.
  EXPECT_EQ(static_cast<int>(raw.size()), list.Size());
  // The host list counts from 1 and the vector from 0, hence the shifted index.
  for (int i = 1; i <= list.Size(); ++i) EXPECT_EQ(raw[i - 1], list[i]);

  {
    const auto range = std::make_shared<PathRange>(wrapper);
    std::vector<ZELMatCBURef<ZELPathElement>> kept(range->begin(), range->end());
    ASSERT_EQ(kept.size(), expected.size());
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].get(), expected[i]);
    EXPECT_EQ(ZELHostLedger::RefCount(objects[1]), a + countOf(objects[1]));
    EXPECT_EQ(ZELHostLedger::RefCount(objects[2]), b + countOf(objects[2]));

    std::size_t walked = 0;
    for (const ZELMatCBURef<ZELPathElement>& reference : *range) EXPECT_EQ(reference.get(), expected[walked++]);
    EXPECT_EQ(walked, expected.size());
    // For OnlyNulls the list has two entries, yet begin() must already equal end(), so nulls are
    // skipped at the start and not just on increment.
    EXPECT_EQ(range->begin() == range->end(), expected.empty());
  }
  EXPECT_EQ(ZELHostLedger::RefCount(objects[1]), a);
  EXPECT_EQ(ZELHostLedger::RefCount(objects[2]), b);
}

// The nulls sit before, between and after real entries. With {2, 0, 0} the step past B has to run
// over both nulls and land on end().
const ListCase kListCases[] = {
    {"Empty", {}},       {"OnlyNulls", {0, 0}},        {"NullsAroundEntries", {0, 1, 0, 2}},
    {"NoNulls", {1, 2}}, {"TrailingNulls", {2, 0, 0}}, {"RepeatedEntry", {1, 0, 1}},
};
// The case names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Shapes, ComponentReferenceLists, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComponentReferences, DereferenceMakesOneReferenceAndKeepsItUntilTheIteratorMoves) {
  ZELPathElement* a = _product->Path({_bracket});
  ZELPathElement* b = _product->Path({_pad});
  ZELListPtrZELPathElement list;
  list.Append(a);
  list.Append(b);
  const long countA = ZELHostLedger::RefCount(a);
  const long countB = ZELHostLedger::RefCount(b);

  const PathRange range(std::make_shared<ListWrapper>(list));
  auto it = range.begin();
  // Refers to the reference cached inside the iterator, so it must not be used after the increment
  // below.
  const ZELMatCBURef<ZELPathElement>& first = *it;
  EXPECT_EQ(&*it, &first);  // the cached reference, not a new one
  EXPECT_EQ(ZELHostLedger::RefCount(a), countA + 1);
  EXPECT_EQ(it->get(), a);

  ++it;
  EXPECT_EQ(ZELHostLedger::RefCount(a), countA);  // the cache was dropped
  EXPECT_EQ(ZELHostLedger::RefCount(b), countB);  // nothing made before use
  EXPECT_EQ((*it).get(), b);
  EXPECT_EQ(ZELHostLedger::RefCount(b), countB + 1);
  ++it;
  EXPECT_TRUE(it == range.end());
  EXPECT_EQ(ZELHostLedger::RefCount(b), countB);
}

TEST_F(ComponentReferences, AnEntryThatTurnedNullUnderTheIteratorIsReportedAsCorruption) {
  ZELListPtrZELPathElement list;
  list.Append(_product->Path({_bracket}));
  const PathRange range(std::make_shared<ListWrapper>(list));
  const auto it = range.begin();
  // Cleared only after begin() has settled on the entry; a null present earlier would have been
  // skipped. The test relies on the wrapper seeing this later change to the list.
  list[1] = nullptr;
  try {
    (void)*it;
    // Reached only if the dereference returned normally; without it the test would pass when
    // nothing is thrown.
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Critical error, memory corruption");
  }
}

}  // namespace
