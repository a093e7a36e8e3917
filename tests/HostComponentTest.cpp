// The host component platform stand-in: counted components with interface
// objects, weak references, typed handles, the component registry, the host
// lists, the assertion services, the timer and the ledger.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "VEMSysTimer.h"
#include "ZELComponent.h"
#include "ZELHostLedger.h"
#include "ZELMatLedgerBalance.h"
#include "ZELHostTesting.h"
#include "ZELInstantiateComponent.h"
#include "ZELLists.h"
#include "ZELOmxAssert.h"
#include "ZELSysClock.h"
#include "ZELSysWeakRef.h"
#include "ZELUnicodeString.h"
#include "ZELVar.h"

// Two small interfaces for a test component.
class TestIName : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(TestIName, ZELBaseUnknown)
  virtual ZELUnicodeString Name() const = 0;
};
class TestIOther : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(TestIOther, ZELBaseUnknown)
};
// Both interfaces are declared and defined at global scope, outside the anonymous namespace that
// holds the rest of the test code.
ZEL_DEFINE_INTERFACE(TestIName)
ZEL_DEFINE_INTERFACE(TestIOther)

namespace {

// Offers TestIName but not TestIOther, so one component serves both the queries that must succeed
// and those that must fail.
class Named : public ZELComponent {
 public:
  explicit Named(std::string name) : ZELComponent("TestNamed"), _name(std::move(name)) {
    // The component keeps no pointer of its own to the new object. The object gets `this`, which
    // is how impl() finds its way back to the component.
    AddInterface<TestIName>(new NameImpl(this));
  }
  std::string _name;

 private:
  class NameImpl : public ZELTearOff<TestIName, Named> {
   public:
    using ZELTearOff::ZELTearOff;
    // Reads the name from the component at call time, so the interface object holds no copy that
    // could go stale.
    ZELUnicodeString Name() const override { return impl()._name; }
  };
};

class HostComponents : public ::testing::Test {
 protected:
  // Built before the test body creates anything and destroyed after it ends, so the body must give
  // back every reference it takes.
  void SetUp() override { _balance.emplace(); }
  void TearDown() override { _balance.reset(); }
  std::optional<zelmat::test::LedgerBalance> _balance;
};

TEST_F(HostComponents, InterfacesShareOneCountAndTheImplementation) {
  auto* part = new Named("Bracket");
  EXPECT_EQ(ZELHostLedger::RefCount(part), 1);

  TestIName* name = nullptr;
  ASSERT_EQ(part->QueryInterface(TestIName::ClassId(), reinterpret_cast<void**>(&name)), S_OK);
  ASSERT_NE(name, nullptr);
  EXPECT_NE(static_cast<ZELBaseUnknown*>(name), static_cast<ZELBaseUnknown*>(part));  // distinct objects
  EXPECT_EQ(name->GetImpl(0), part);
  EXPECT_STREQ(name->IsA(), "TestNamed");
  EXPECT_EQ(name->Name(), "Bracket");
  // The count is shared: one from creation plus one from the query gives 2, even when it is asked
  // through the interface object.
  EXPECT_EQ(ZELHostLedger::RefCount(name), 2);

  // Starts from a non-null value, so the null seen afterwards proves that a failing query writes
  // its output.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_LT(name->QueryInterface(TestIOther::ClassId(), &other), 0);
  EXPECT_EQ(other, nullptr);

  // This query takes a third reference. The two Release calls below, one through each pointer,
  // bring the count back to 1.
  ZELBaseUnknown* root = ZELOmxQI(name, CLSID_ZELBaseUnknown);
  EXPECT_EQ(root, part);
  // The comparison is by component, so two different pointers to one component give 1.
  EXPECT_EQ(ZELComCmp(root, name), 1);
  root->Release();
  name->Release();
  EXPECT_EQ(ZELHostLedger::RefCount(part), 1);
  part->Release();
  EXPECT_EQ(ZELHostLedger::RefCount(part), 0);  // deleted
}

TEST_F(HostComponents, ComCmpAndQueryOnNulls) {
  auto* a = new Named("a");
  auto* b = new Named("b");
  EXPECT_EQ(ZELComCmp(a, b), 0);
  EXPECT_EQ(ZELComCmp(a, nullptr), 0);
  EXPECT_EQ(ZELComCmp(nullptr, nullptr), 1);
  // Null comes back both for a null argument and for an interface the component lacks, so neither
  // call leaves a reference to release.
  EXPECT_EQ(ZELOmxQI(nullptr, CLSID_ZELBaseUnknown), nullptr);
  EXPECT_EQ(ZELOmxQI<TestIOther>(a), nullptr);
  a->Release();
  b->Release();
}

TEST_F(HostComponents, DeadComponentsStayInMemoryAndAnswer) {
  auto* part = new Named("ghost");
  // The mark changes what IsNull answers, while queries, handles and Name() go on working.
  part->MarkDead();
  EXPECT_NE(part->IsNull(), 0);
  ZELVar<TestIName> name(part);
  ASSERT_TRUE(!!name);
  EXPECT_NE(name->IsNull(), 0);
  EXPECT_EQ(name->Name(), "ghost");
  name = nullptr;
  part->Release();
}

TEST_F(HostComponents, FaultInjectionOnQueries) {
  auto* part = new Named("faulty");
  // The query will now report S_OK yet leave the output null. A caller that tests just the return
  // code would go on to use a null pointer, so ZELOmxQI has to yield null here.
  part->InjectQueryWithoutPointer(TestIName::ClassId());
  void* out = nullptr;
  EXPECT_EQ(part->QueryInterface(TestIName::ClassId(), &out), S_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ZELOmxQI<TestIName>(part), nullptr);

  auto* other = new Named("withdrawn");
  other->WithdrawInterface(TestIName::ClassId());
  EXPECT_TRUE(!ZELVar<TestIName>(other));
  part->Release();
  other->Release();
}

TEST_F(HostComponents, WeakReferencesOutliveTheirComponent) {
  auto* part = new Named("weak");
  // Each of the two calls hands out a counted reference to the same object, so each needs its own
  // Release.
  ZELSysWeakRef* weak = part->GetComponentWeakRef();
  ZELSysWeakRef* again = part->GetComponentWeakRef();
  EXPECT_EQ(weak, again);  // one weak-reference object per component
  again->Release();

  // While the component lives, GetComponent returns a counted reference: 1 from creation plus this
  // one makes 2.
  ZELBaseUnknown* component = weak->GetComponent();
  EXPECT_EQ(component, part);
  EXPECT_EQ(ZELHostLedger::RefCount(part), 2);
  component->Release();

  part->Release();  // the component goes; the weak reference stays
  EXPECT_EQ(ZELHostLedger::WeakRefCount(weak), 1);
  EXPECT_EQ(weak->GetComponent(), nullptr);
  weak->Release();
}

TEST_F(HostComponents, TypedHandlesQueryCountAndRefuseNullUse) {
  auto* part = new Named("handle");
  {
    // The expected 4 is creation, `name`, `copy` and `base`. `missing` adds nothing because the
    // component has no TestIOther.
    ZELVar<TestIName> name(part);
    ZELVar<TestIName> copy = name;
    ZELBaseUnknown_var base(copy);
    ZELVar<TestIOther> missing(part);
    EXPECT_EQ(ZELHostLedger::RefCount(part), 4);
    EXPECT_TRUE(missing == NULL_var);
    EXPECT_TRUE(!missing);
    EXPECT_THROW(missing->IsA(), ZELNullVarError);
    EXPECT_EQ(ZELComCmp(base, name), 1);
    // Self-assignment through a second name for the same handle; the count must still be 4
    // afterwards.
    auto& alias = copy;
    copy = alias;
    EXPECT_EQ(ZELHostLedger::RefCount(part), 4);
  }
  EXPECT_EQ(ZELHostLedger::RefCount(part), 1);

  // Must start as null, because SetComPtr releases the pointer it replaces: storing `part` raises
  // the count to 2, and storing null drops it again.
  ZELBaseUnknown* holder = nullptr;
  ZELOmx::Internals::SetComPtr(&holder, part);
  EXPECT_EQ(ZELHostLedger::RefCount(part), 2);
  ZELOmx::Internals::SetComPtr(&holder, nullptr);
  EXPECT_EQ(holder, nullptr);
  part->Release();
}

TEST_F(HostComponents, InstantiateComponentByName) {
  // The registry outlives the test, so the entry is removed at the end.
  ZELHostRegistry::RegisterComponent("TestNamedFactory", [] { return new Named("made"); });
  TestIName* made = nullptr;
  ASSERT_EQ(ZELInstantiateComponent("TestNamedFactory", TestIName::ClassId(), reinterpret_cast<void**>(&made)), S_OK);
  ASSERT_NE(made, nullptr);
  // The caller receives a single reference, held through the interface, and one Release is enough
  // to free the component.
  EXPECT_EQ(ZELHostLedger::RefCount(made), 1);
  EXPECT_EQ(made->Name(), "made");
  made->Release();

  void* none = nullptr;
  // A missing interface and an unknown name give the same error, and the output stays null in both
  // cases.
  EXPECT_EQ(ZELInstantiateComponent("TestNamedFactory", TestIOther::ClassId(), &none), E_FAIL);
  EXPECT_EQ(ZELInstantiateComponent("NoSuchComponent", TestIName::ClassId(), &none), E_FAIL);
  EXPECT_EQ(none, nullptr);
  ZELHostRegistry::UnregisterComponent("TestNamedFactory");
}

TEST_F(HostComponents, PointerListsAreOneBasedAndDoNotOwn) {
  auto* a = new Named("a");
  auto* b = new Named("b");
  // Inserting at position 1 shifts the others up: a, null becomes b, a, null, which is read back
  // at 1, 2 and 3.
  ZELListPtr<ZELBaseUnknown> list;
  list.Append(a);
  list.Append(nullptr);
  list.InsertAt(1, b);
  ASSERT_EQ(list.Size(), 3);
  EXPECT_EQ(list[1], b);
  EXPECT_EQ(list[2], a);
  EXPECT_EQ(list[3], nullptr);
  // The subscript can also be assigned. The list is now b, a, a, and removing position 1 leaves
  // two entries.
  list[3] = a;
  EXPECT_EQ(static_cast<ZELBaseUnknown*>(list[3]), a);
  list.RemovePosition(1);
  EXPECT_EQ(list.Size(), 2);
  list.RemoveAll(1);
  EXPECT_EQ(list.Size(), 0);
  EXPECT_EQ(ZELHostLedger::RefCount(a), 1);  // nothing was taken or dropped

  ZELListValZELBaseUnknown_var handles;
  handles.Append(ZELBaseUnknown_var(a));
  handles.Append(ZELBaseUnknown_var(nullptr));
  EXPECT_EQ(handles.Size(), 2);
  EXPECT_EQ(ZELComCmp(handles[1], a), 1);
  EXPECT_TRUE(!handles[2]);
  // One from creation and one from the stored handle; the temporary handle has already gone, and
  // the null entry counts for nothing.
  EXPECT_EQ(ZELHostLedger::RefCount(a), 2);  // handles count
  handles.RemoveAll();
  a->Release();
  b->Release();
}

TEST_F(HostComponents, BaseVectorsCountTheirItemsAndIterateToNull) {
  auto* a = new Named("a");
  auto* b = new Named("b");
  {
    // The inner scope ends both vectors before the final count. Until then b stands at 3:
    // creation, `vector` and `copy`.
    ZELOmxBaseVector vector;
    ZELBaseUnknown* items[] = {a, b};
    vector._QuickAppend(items, 2);
    EXPECT_EQ(vector.Size(), 2);
    EXPECT_EQ(ZELHostLedger::RefCount(a), 2);
    ZELOmxBaseVector copy = vector;
    EXPECT_EQ(ZELHostLedger::RefCount(b), 3);
    // The iterator lends its pointers, so they are not released here. Past the end it keeps
    // answering null.
    auto it = copy.Iterator();
    EXPECT_EQ(it.nextItem(), a);
    EXPECT_EQ(it.nextItem(), b);
    EXPECT_EQ(it.nextItem(), nullptr);
    EXPECT_EQ(it.nextItem(), nullptr);
  }
  EXPECT_EQ(ZELHostLedger::RefCount(a), 1);
  a->Release();
  b->Release();
}

TEST_F(HostComponents, LedgerSeesEveryLiveObject) {
  // Counted relative to the start, so components that already exist do not disturb the result.
  const std::size_t before = ZELHostLedger::LiveComponents();
  auto* a = new Named("a");
  EXPECT_EQ(ZELHostLedger::LiveComponents(), before + 1);
  auto snapshot = ZELHostLedger::Snapshot();
  ASSERT_TRUE(snapshot.count(a));
  EXPECT_EQ(snapshot.at(a), (ZELHostLedger::Entry{"TestNamed", 1}));
  // Adds a reference but no object, so the difference must come from the counts. The two Release
  // calls pay for this one and for creation.
  a->AddRef();
  EXPECT_NE(ZELHostLedger::Difference(snapshot, ZELHostLedger::Snapshot()), "");
  a->Release();
  a->Release();
  EXPECT_EQ(ZELHostLedger::LiveComponents(), before);
}

TEST(HostServicesDeathTest, AssertionAndFatalServicesPrintOneLineAndAbort) {
  // In this style the death test statement runs in a freshly started process instead of a plain
  // fork of the current one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(ZELOmxAssertImpl("x > 0", "ZELMatAlgo/Some/Where", 12, 0),
               "^ZELOmxAssertImpl: assertion failed: x > 0 \\(ZELMatAlgo/Some/Where:12\\)\n$");
  EXPECT_DEATH(ZELFatalError("it broke", nullptr, nullptr, nullptr, "ZELMatAlgo/Else", 7),
               "^ZELFatalError: it broke \\(ZELMatAlgo/Else:7\\)\n$");
  EXPECT_DEATH(ZELOmx::Internals::NullPointerAssertion("ZELMatAlgo/P", 3), "NullPointerAssertion: .*ZELMatAlgo/P:3");
}

TEST(HostServices, AssertionHookCanTurnTheAbortIntoAnException) {
  // The hook replaces the abort for the whole process until Reset. It receives the text without
  // the final newline that the printed form has.
  ZELHostTesting::SetAssertionHook([](const char* line) { throw std::runtime_error(line); });
  try {
    ZELOmxAssertImpl("hooked", "here", 1, 0);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ZELOmxAssertImpl: assertion failed: hooked (here:1)");
  }
  ZELHostTesting::Reset();
}

TEST(HostTimer, ScriptedReadingsAreTakenInOrderThenZero) {
  // Each pair is elapsed time, then CPU time. Two timers share the queue, so the second pair goes
  // to `other`.
  ZELHostTesting::ScriptTimerReadings({{15, 3}, {120, 94}});
  VEMSysTimer timer;
  std::int64_t elapsed = -1, cpu = -1;
  timer.GetTime(&elapsed, &cpu);
  EXPECT_EQ(elapsed, 15);
  EXPECT_EQ(cpu, 3);
  VEMSysTimer other;  // the script serves every timer
  other.GetTime(&elapsed, &cpu);
  EXPECT_EQ(elapsed, 120);
  EXPECT_EQ(cpu, 94);
  EXPECT_EQ(ZELHostTesting::TimerReadingsLeft(), 0u);
  EXPECT_EQ(ZELHostTesting::TimerReadingsTaken(), 2u);
  // With the script used up the answer is 0 and 0; real time returns after Reset.
  timer.GetTime(&elapsed, &cpu);
  EXPECT_EQ(elapsed, 0);
  EXPECT_EQ(cpu, 0);
  ZELHostTesting::Reset();
  EXPECT_FALSE(ZELHostTesting::TimerIsScripted());
}

TEST(HostTimer, EachReadingCoversOnlyTheTimeSinceThePreviousOne) {
  VEMSysTimer timer;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::int64_t first = 0, firstCpu = 0;
  timer.GetTime(&first, &firstCpu);
  std::int64_t second = 0, secondCpu = 0;
  timer.GetTime(&second, &secondCpu);
  // A sleep of 20 ms must read as at least 20,000, so the unit is microseconds and timing starts
  // when the timer is constructed.
  EXPECT_GE(first, 20'000);  // the sleep is in the first reading
  EXPECT_LT(second, first);  // and not again in the second
  EXPECT_GE(firstCpu, 0);
  EXPECT_LT(firstCpu, first);  // sleeping costs no CPU time
  std::int64_t onlyWall = 0;
  timer.GetTime(&onlyWall, nullptr);  // a null output is skipped
}

TEST(HostClock, TheClockSeamReplacesAndRestoresTheSystemClock) {
  ZELHostTesting::SetSystemClock([] { return std::int64_t{42}; });
  EXPECT_EQ(ZELSysClock::NowTicks(), 42);
  ZELHostTesting::Reset();
  const auto real = ZELSysClock::NowTicks();
  // Ticks divided by TicksPerSecond must match std::time within two seconds, which checks both the
  // scale and the starting point of the real clock.
  EXPECT_NEAR(static_cast<double>(real) / ZELSysClock::TicksPerSecond, static_cast<double>(std::time(nullptr)), 2.0);
}

}  // namespace
