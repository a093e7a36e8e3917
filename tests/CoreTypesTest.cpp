// Core toolbox types: the sum type and error monad, shared references,
// typed identifiers and the clock values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <unordered_map>

#include "TimerDuration.h"
#include "WallTimePoint.h"
#include "ZELHostTesting.h"
#include "ZELMatErrorMonad.h"
#include "ZELMatId.h"
#include "ZELMatSharedRef.h"
#include "ZELMatSumType.h"

// Simulates memory corruption of a sum type's index.
template <>
struct ZELMatSumTypeAccess<void> {
  // Overwrites the index alone; the alternative in storage stays as it was. With two alternatives
  // the indices 0 and 1 are taken, so the tests write 2 to get an index that names none of them.
  template <class S>
  static void setIndex(S& sumType, std::uint64_t index) {
    sumType._index = index;
  }
};
using Corrupt = ZELMatSumTypeAccess<void>;

namespace {

// Counts live instances, so tests see constructions and destructions.
struct Tracked {
  // Shared by the tests that use Tracked, so each sets it to 0 first and no count carries over
  // from one to the next.
  static inline int alive = 0;
  int value;
  explicit Tracked(int v) : value(v) { ++alive; }
  Tracked(const Tracked& o) : value(o.value) { ++alive; }
  // Marks the source with -1, so a test can tell a moved-from object from a copied one. The source
  // still counts as alive, because its destructor has yet to run.
  Tracked(Tracked&& o) noexcept : value(o.value) {
    o.value = -1;
    ++alive;
  }
  // Assignment creates and destroys no object, so the count stays as it is.
  Tracked& operator=(const Tracked&) = default;
  ~Tracked() { --alive; }
};

// Returns a std::string of its own, so the text outlives the error it came from, which in several
// tests is a temporary.
std::string messageOf(const ZELMatError& e) { return e.message.ConvertToChar(); }

TEST(SumType, MatchSelectsTheLiveAlternativeOnEveryValueCategory) {
  ZELMatSumType<int, std::string> number = 7;
  ZELMatSumType<int, std::string> text = std::string("seven");
  auto describe = [](auto&& s) {
    // Inside the lambda s is a named reference and so an lvalue, whatever was passed in; this call
    // covers only the lvalue side of match, and the temporary below covers the other.
    return s.match([](const int& v) { return "int " + std::to_string(v); },
                   [](const std::string& v) { return "text " + v; });
  };
  EXPECT_EQ(describe(number), "int 7");
  EXPECT_EQ(describe(text), "text seven");
  EXPECT_EQ(number.index(), 0u);
  EXPECT_EQ(text.index(), 1u);

  // A modifiable sum type hands out its alternative for change.
  number.match([](int& v) { v = 8; }, [](std::string&) {});
  EXPECT_EQ(describe(number), "int 8");

  // A temporary hands its alternative over as a temporary.
  std::string taken = ZELMatSumType<int, std::string>(std::string("moved"))
                          .match([](int&&) { return std::string(); }, [](std::string&& s) { return std::move(s); });
  EXPECT_EQ(taken, "moved");
}

TEST(SumType, AssignmentReplacesTheAlternativeAndSelfAssignmentKeepsIt) {
  Tracked::alive = 0;
  {
    // The temporary Tracked(1) is gone by the end of this statement, which leaves one live
    // instance: the one inside a.
    ZELMatSumType<Tracked, std::nullptr_t> a = Tracked(1);
    ZELMatSumType<Tracked, std::nullptr_t> none = nullptr;
    EXPECT_EQ(Tracked::alive, 1);
    a = none;  // the value is destroyed
    EXPECT_EQ(Tracked::alive, 0);
    EXPECT_EQ(a.index(), 1u);
    a = ZELMatSumType<Tracked, std::nullptr_t>(Tracked(2));
    EXPECT_EQ(Tracked::alive, 1);
    // Assigning through a reference keeps compilers from warning about a plain a = a.
    auto& self = a;
    a = self;
    EXPECT_EQ(Tracked::alive, 1);
    // Reading 2 shows more than the count does: a self-assignment that destroyed the value before
    // copying it could still leave one instance alive, but not reliably this value.
    EXPECT_EQ(a.match([](const Tracked& t) { return t.value; }, [](std::nullptr_t) { return 0; }), 2);
  }
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(SumType, MovedFromSourceKeepsItsIndexAndIsSafeToDestroy) {
  Tracked::alive = 0;
  {
    ZELMatSumType<Tracked, std::nullptr_t> source = Tracked(5);
    ZELMatSumType<Tracked, std::nullptr_t> target = std::move(source);
    EXPECT_EQ(source.index(), 0u);
    // The -1 was written by Tracked's move constructor, so the source still holds a Tracked that
    // was moved from, not a copy and not the nullptr alternative.
    EXPECT_EQ(source.match([](const Tracked& t) { return t.value; }, [](std::nullptr_t) { return 0; }), -1);
    EXPECT_EQ(target.match([](const Tracked& t) { return t.value; }, [](std::nullptr_t) { return 0; }), 5);
    // Both sums hold an instance here, the moved-from one and the target's; each must be destroyed
    // once for the count to end at 0.
    EXPECT_EQ(Tracked::alive, 2);
  }
  EXPECT_EQ(Tracked::alive, 0);
}

// A payload whose copy or move throws while `failures` is above zero, as a
// copy that runs out of memory does.
struct Fragile {
  static inline int alive = 0;
  // Number of copies or moves still to fail. Each failure uses up one, so with 1 the first attempt
  // throws and a second attempt succeeds.
  static inline int failures = 0;
  std::string text;
  explicit Fragile(std::string t) : text(std::move(t)) { ++alive; }
  // The throw comes after text is built and before the count goes up. As the constructor did not
  // finish, ~Fragile does not run for this object, only text is destroyed, and alive stays
  // balanced.
  Fragile(const Fragile& o) : text(o.text) { admit(); }
  // Not noexcept, since it can throw through admit. By then text has already been moved out of the
  // source, so a failed move can leave the source with changed text although its index stays.
  Fragile(Fragile&& o) : text(std::move(o.text)) { admit(); }
  ~Fragile() { --alive; }
  void admit() {
    if (failures > 0) {
      --failures;
      throw std::bad_alloc();
    }
    ++alive;
  }
};

TEST(SumType, AnAssignmentWhoseCopyThrowsLeavesNothingToDestroyTwice) {
  using Sum = ZELMatSumType<Fragile, std::nullptr_t>;
  struct Case {
    const char* name;
    bool targetHoldsPayload;
    bool move;
  };
  for (const Case& c :
       {Case{"copy over the same alternative", true, false}, Case{"copy over the other alternative", false, false},
        Case{"move over the same alternative", true, true}, Case{"move over the other alternative", false, true}}) {
    SCOPED_TRACE(c.name);
    Fragile::alive = 0;
    {
      Sum source = Fragile("source");
      Sum target = c.targetHoldsPayload ? Sum(Fragile("target")) : Sum(nullptr);
      // Armed only after both sums are built, because building them moves Fragile temporaries and
      // would use up the failure. The assignment below is then the first to meet it.
      Fragile::failures = 1;
      if (c.move)
        EXPECT_THROW(target = std::move(source), std::bad_alloc);
      else
        EXPECT_THROW(target = source, std::bad_alloc);
      // The old alternative is gone and the target names none; the source
      // is untouched by a failed copy.
      EXPECT_EQ(target.index(), 2u);
      // The one survivor is the source's payload. A target that held a payload has destroyed it
      // before the new one was attempted.
      EXPECT_EQ(Fragile::alive, 1);
      EXPECT_EQ(source.index(), 0u);
      // A later assignment makes the target whole again.
      target = Sum(nullptr);
      EXPECT_EQ(target.index(), 1u);
    }  // under the sanitizer build a second destruction shows as use-after-free
    EXPECT_EQ(Fragile::alive, 0);
  }
  // Disarms the payload even if an expectation above failed without using up the failure, so later
  // tests start from zero.
  Fragile::failures = 0;
}

TEST(ErrorMonad, AnAssignmentWhoseCopyThrowsPassesTheExceptionOn) {
  Fragile::alive = 0;
  {
    const ZELMatErrorMonad<Fragile> value = Fragile("a long enough text to live on the heap, not in place");
    ZELMatErrorMonad<Fragile> target = ZELMatErrorMonad<Fragile>::fromError("a long message that is not inline");
    // One failure covers the first assignment only; the same statement repeated below finds the
    // counter at 0 and goes through, which shows the target can still be assigned to after the
    // exception.
    Fragile::failures = 1;
    EXPECT_THROW(target = value, std::bad_alloc);
    target = value;
    EXPECT_TRUE(target.isValue());
    EXPECT_EQ(target.value().text, value.value().text);
  }
  EXPECT_EQ(Fragile::alive, 0);
  Fragile::failures = 0;
}

using SumTypeDeathTest = ::testing::Test;

TEST_F(SumTypeDeathTest, CorruptIndexIsFatalWhenVisitedCopiedOrAssigned) {
  // In this style the child process runs the test binary afresh up to the death statement, rather
  // than continuing from a fork in the middle of the test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A regular expression, hence the escaped parentheses. The inner quotes belong to the expected
  // text, which shows two adjacent string literals as written in the asserted expression. It stops
  // before the line number, so edits to the header do not break it.
  const char* copyMessage =
      "ZELFatalError: AssertionFailed:!\"During DynamicTypedConstructor constructor, recursion ended with no "
      "match in index which indicates a memory \" \"corruption !\" \\(ZELMatAlgo/ProtectedInterfaces/ZELMatSumType:";
  const char* visitMessage =
      "ZELFatalError: AssertionFailed:!\"Unrecoverable memory corruption, the index in a sum type is wrong\" "
      "\\(ZELMatAlgo/ProtectedInterfaces/ZELMatSumType:";
  auto corrupt = [] {
    ZELMatSumType<int, std::nullptr_t> s = 1;
    Corrupt::setIndex(s, 2);
    return s;  // copy elision: no copy of the corrupt value here
  };
  auto visitCorrupt = [&] {
    auto s = corrupt();
    s.match([](int) { return 0; }, [](std::nullptr_t) { return 0; });
  };
  auto copyCorrupt = [&] {
    auto s = corrupt();
    ZELMatSumType<int, std::nullptr_t> copy(s);
  };
  // The target is sound and only the source is corrupt. The expected message is the one for
  // copying, so assignment has to build its new alternative through the same index search as the
  // copy constructor.
  auto assignCorrupt = [&] {
    auto s = corrupt();
    ZELMatSumType<int, std::nullptr_t> target = nullptr;
    target = s;
  };
  auto visitCorruptMonad = [] {
    ZELMatErrorMonad<int> m = 3;
    // The cast to the base sum type makes setIndex work on that class. The monad's isValue is
    // expected to die with the visit message, so it must not simply answer false for an unknown
    // index.
    Corrupt::setIndex(static_cast<ZELMatSumType<int, ZELMatError>&>(m), 2);
    (void)m.isValue();
  };
  EXPECT_DEATH(visitCorrupt(), visitMessage);
  EXPECT_DEATH(copyCorrupt(), copyMessage);
  EXPECT_DEATH(assignCorrupt(), copyMessage);
  EXPECT_DEATH(visitCorruptMonad(), visitMessage);
}

TEST(SumType, DestroyingACorruptValueDoesNothing) {
  Tracked::alive = 0;
  {
    ZELMatSumType<Tracked, std::nullptr_t> s = Tracked(1);
    Corrupt::setIndex(s, 2);
  }
  EXPECT_EQ(Tracked::alive, 1);  // the alternative is not destroyed: its index is unknown
  // The skipped destruction left the count at 1; this clears it for the next test.
  Tracked::alive = 0;
}

TEST(ErrorMonad, ValueAndErrorConstruction) {
  ZELMatErrorMonad<ZELMatUnit> ok = ZELMatUnit{};
  ZELMatErrorMonad<ZELMatUnit> failed = ZELMatError("Key not found");
  EXPECT_TRUE(ok.isValue());
  EXPECT_FALSE(failed.isValue());
  EXPECT_EQ(failed.index(), 1u);
  EXPECT_FALSE(failed.error().hasCode());
  // The code is itself a sum type; index 1 is its alternative for an error without a code, in line
  // with hasCode above.
  EXPECT_EQ(failed.error().code.index(), 1u);
  EXPECT_EQ(messageOf(failed.error()), "Key not found");
  EXPECT_EQ(messageOf(ZELMatErrorMonad<int>::fromError("boom").error()), "boom");
}

TEST(ErrorMonad, MapTransformsValuesAndPassesErrorsThroughUntouched) {
  int calls = 0;
  // The counter shows whether map ran the function, and the change from int to string shows that
  // map can change the value type.
  auto twice = [&](int v) {
    ++calls;
    return std::to_string(2 * v);
  };
  ZELMatErrorMonad<int> value = 21;
  ZELMatErrorMonad<int> error = ZELMatError("first failure");

  ZELMatErrorMonad<std::string> fromValue = value.map(twice);
  ASSERT_TRUE(fromValue.isValue());
  EXPECT_EQ(fromValue.value(), "42");
  EXPECT_EQ(calls, 1);

  // Neither function may run on an error, so calls stays at 1 from the value case, while the error
  // crosses two changes of the monad's type, int to string and string to string.
  ZELMatErrorMonad<std::string> fromError = error.map(twice).map([](const std::string& s) { return s + "!"; });
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(fromError.isValue());
  EXPECT_EQ(messageOf(fromError.error()), "first failure");
  EXPECT_FALSE(fromError.error().hasCode());
}

TEST(ErrorMonad, CopiesAndAssignmentsOwnTheirMessage) {
  // Held on the heap so that it can be destroyed before the survivor is read; a message shared
  // without ownership would then dangle.
  auto copy = std::make_unique<ZELMatErrorMonad<int>>(ZELMatError("kept"));
  ZELMatErrorMonad<int> survivor = *copy;
  copy.reset();
  EXPECT_EQ(messageOf(survivor.error()), "kept");

  ZELMatErrorMonad<std::string> target = std::string("value");
  target = ZELMatErrorMonad<std::string>(ZELMatError("now an error"));
  EXPECT_EQ(messageOf(target.error()), "now an error");
  target = ZELMatErrorMonad<std::string>(std::string("a value again"));
  EXPECT_EQ(target.value(), "a value again");
  auto& self = target;
  target = self;
  EXPECT_EQ(target.value(), "a value again");

  ZELMatErrorMonad<std::string> source = ZELMatError("taken");
  ZELMatErrorMonad<std::string> moved = std::move(source);
  EXPECT_EQ(source.index(), 1u);  // the source keeps its index
  EXPECT_EQ(messageOf(moved.error()), "taken");
}

TEST(ErrorMonadDeathTest, ReadingTheWrongAlternativeIsALogicError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)ZELMatErrorMonad<int>::fromError("x").value(), "assertion failed: isValue\\(\\)");
  EXPECT_DEATH((void)ZELMatErrorMonad<int>(1).error(), "assertion failed: !isValue\\(\\)");
}

struct Described {
  int n;
};

TEST(SharedRef, CopiesAndMovesShareTheObject) {
  auto pointer = std::make_shared<Described>(Described{3});
  std::weak_ptr<Described> watch = pointer;
  {
    // Moving the pointer in leaves the reference as sole owner. The weak pointer does not count,
    // so the use count is 1.
    ZELMatSharedRef<Described> ref(std::move(pointer));
    EXPECT_EQ(ref.useCount(), 1);
    // A move shares the object instead of emptying the source, which keeps every reference
    // non-null; the count therefore rises to 2.
    ZELMatSharedRef<Described> moved(std::move(ref));
    EXPECT_EQ(ref->n, 3);  // a moved-from reference still refers to its object
    EXPECT_EQ(moved.useCount(), 2);
    ZELMatSharedRef<Described> assigned = moved;
    // Both sides already refer to the same object, so the count stays at 3: ref, moved and
    // assigned.
    assigned = std::move(moved);
    EXPECT_EQ(moved->n, 3);
    EXPECT_EQ(ref.useCount(), 3);
  }
  EXPECT_TRUE(watch.expired());
}

TEST(SharedRef, FromSharedPtrGivesNothingForAnEmptyPointer) {
  // The result is a sum type with nullptr as its second alternative, so callers must handle the
  // empty case before they get a reference.
  auto none = ZELMatSharedRef<Described>::fromSharedPtr(nullptr);
  EXPECT_EQ(none.index(), 1u);
  auto some = ZELMatSharedRef<Described>::fromSharedPtr(std::make_shared<Described>(Described{9}));
  EXPECT_EQ(some.match([](const ZELMatSharedRef<Described>& r) { return r->n; }, [](std::nullptr_t) { return 0; }), 9);
}

TEST(SharedRefDeathTest, EmptyPointerBreaksTheInvariant) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(ZELMatSharedRef<Described>(std::shared_ptr<Described>()),
               "assertion failed: _base_ref \\(ZELMatAlgo/ProtectedInterfaces/ZELMatSharedRef:[0-9]+\\)");
}

// Declared but never defined: the tags only tell kinds of identifier apart at compile time.
struct TagA;
struct TagB;

TEST(Id, EachKindCountsFromZeroOnItsOwn) {
  // These exact numbers hold because no other test here calls generate for these tags; the others
  // build identifiers from given numbers. A new test that generates should bring its own tag.
  EXPECT_EQ(ZELMatId<TagA>::generate().value(), 0u);
  EXPECT_EQ(ZELMatId<TagA>::generate().value(), 1u);
  EXPECT_EQ(ZELMatId<TagB>::generate().value(), 0u);  // other kinds do not advance it
  EXPECT_EQ(ZELMatId<TagA>::generate().value(), 2u);
}

TEST(Id, PrintsEqualsAndHashesAsItsNumber) {
  // The second value is the largest unsigned 64-bit number, 2^64 - 1, which a signed conversion on
  // printing would turn into -1.
  ZELMatId<TagB> zero(0), big(18446744073709551615ull);
  std::ostringstream out;
  out << zero << "|" << big;
  EXPECT_EQ(out.str(), "0|18446744073709551615");
  EXPECT_EQ(ZELMatId<TagB>(7), ZELMatId<TagB>(7));
  EXPECT_NE(ZELMatId<TagB>(7), ZELMatId<TagB>(8));
  EXPECT_EQ(std::hash<ZELMatId<TagB>>{}(ZELMatId<TagB>(12345)), 12345u);
  std::unordered_map<ZELMatId<TagB>, int> byId{{ZELMatId<TagB>(4), 40}};
  EXPECT_EQ(byId.at(ZELMatId<TagB>(4)), 40);
}

// Instants print in the process's local time; the zone is fixed per test.
class ClockPrinting : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copies the text, since the pointer from getenv may not survive the setenv calls in print. An
    // absent value is kept apart from an empty one, so TearDown can unset the variable again.
    _savedTz = tz ? std::optional<std::string>(tz) : std::nullopt;
  }
  void TearDown() override {
    if (_savedTz)
      setenv("TZ", _savedTz->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // tzset must follow setenv and come before the formatting, so that the C library takes up the
  // new zone. The zone stays set on return; TearDown puts the old one back.
  static std::string print(std::int64_t ticks, const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
    std::ostringstream out;
    out << mat::clock::WallTimePoint(ticks);
    return out.str();
  }
  std::optional<std::string> _savedTz;
};

TEST_F(ClockPrinting, PrintsWholeLocalSeconds) {
  // A tick is 100 ns, so 10'000'000 make a second and 9'999'999 still print as second 0. POSIX
  // zone strings count westward: XYZ-5:30 is 5:30 ahead of UTC, and EST5 is 5 hours behind,
  // turning 09:05:03 into 04:05:03.
  struct Case {
    std::int64_t ticks;
    const char* zone;
    const char* expected;
  } cases[] = {
      {0, "UTC0", "1970-01-01 00:00:00"},
      {9'999'999, "UTC0", "1970-01-01 00:00:00"},
      {10'000'000, "UTC0", "1970-01-01 00:00:01"},
      {10'000'001, "UTC0", "1970-01-01 00:00:01"},
      {0, "XYZ-5:30", "1970-01-01 05:30:00"},
      {16'817'223'030'000'000, "UTC0", "2023-04-17 09:05:03"},
      {16'817'223'030'000'000, "EST5", "2023-04-17 04:05:03"},
  };
  for (const auto& c : cases) EXPECT_EQ(print(c.ticks, c.zone), c.expected) << c.ticks << " " << c.zone;
}

TEST(Clock, DurationsAddFieldByFieldAndAdvanceInstantsByElapsedTimeOnly) {
  using mat::clock::TimerDuration;
  using mat::clock::WallTimePoint;
  EXPECT_EQ(TimerDuration(5, 2) + TimerDuration(7, 1), TimerDuration(12, 3));
  EXPECT_EQ(TimerDuration().elapsedTime, 0);
  EXPECT_EQ(TimerDuration().cpuTime, 0);
  // Elapsed time is in microseconds, 10 ticks each: 1'000 + 1 * 10 = 1'010. The 999 of processor
  // time must not move the instant.
  EXPECT_EQ((WallTimePoint(1'000) + TimerDuration(1, 999)).ticks(), 1'010);
  EXPECT_EQ((WallTimePoint(1'000) + TimerDuration(1'500, 0)).ticks(), 16'000);
  EXPECT_EQ((WallTimePoint(1'000) + TimerDuration()).ticks(), 1'000);
}

TEST(Clock, NowReadsTheSystemClockOfThePlatform) {
  ZELHostTesting::SetSystemClock([] { return std::int64_t{123'456'789}; });
  EXPECT_EQ(mat::clock::WallTimePoint::now().ticks(), 123'456'789);
  // Removes the fixed clock, so the next reading comes from the real one and no later test sees
  // 123'456'789.
  ZELHostTesting::Reset();
  // The bound is 1.6 billion seconds in ticks, a moment in September 2020. A clock reporting
  // seconds, milliseconds or microseconds would fall far below it.
  EXPECT_GT(mat::clock::WallTimePoint::now().ticks(), 16'000'000'000'000'000);  // after 2020
}

}  // namespace
