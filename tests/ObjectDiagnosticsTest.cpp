// Diagnostics of host objects: implementation addresses (identity, order,
// hash, death and the diagnostic text) and the readable dumps of objects,
// aliases, objects in context and path elements.
//
// Every test runs under the ledger, and every dump is taken between two
// snapshots: the printers must drop each reference they take before they
// return, and the addresses must hold exactly one weak reference each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "FLPMDump.h"
#include "ZELComponent.h"
#include "ZELHostLedger.h"
#include "ZELMatLedgerBalance.h"
#include "ZELMatImplAddress.h"
#include "ZELProductBuilder.h"

namespace {

// A component without any interface but the root one, hence without alias.
class Plain : public ZELComponent {
 public:
  Plain() : ZELComponent("TestPlain") {}
};

// Goes through a stream because the textual form of a pointer depends on the standard library;
// expected texts built this way do not fix one form.
std::string PointerText(const void* pointer) {
  std::ostringstream text;
  text << pointer;
  return text.str();
}

std::uint64_t ValueOf(const ZELBaseUnknown* object) {
  // Goes through GetImpl(0) first, so any interface pointer to a component yields the same number.
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object->GetImpl(0)));
}

template <class T>
std::string TextOf(const T& value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// The dump of `object`; fails the test if writing it changed any count.
template <class T>
std::string Dump(T* object) {
  // Destroyed after the returned string has been built, so the check covers the printer and its
  // temporaries.
  const zelmat::test::LedgerBalance balance("dumping must give back what it took");
  return TextOf(FLPMDump<T>(object));
}

class ObjectDiagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    // The balance starts before the product exists, so everything the builder creates falls within
    // it.
    _balance.emplace();
    _product = std::make_unique<ZELProductBuilder>();
    ZELProductBuilder& b = *_product;
    // Builds the chain Bike, Wheel.1, Rim.1, RimRep.1, PartBody, Face.1. Children hang below the
    // reference of a part, while the tests mostly address its instance, whose alias carries the
    // suffix .1.
    _bike = b.Reference("Bike");
    auto wheel = b.Part(_bike, "Wheel");
    _wheel = wheel.instance;
    auto rim = b.Part(wheel.reference, "Rim");
    _rimReference = rim.reference;
    _rim = rim.instance;
    auto rep = b.Rep(rim.reference, "RimRep");
    _rep = rep.instance;
    _body = b.Feature(rep.reference, "PartBody");
    _face = b.Face(_body, "Face.1");
  }
  void TearDown() override {
    // The product goes first: it still holds its objects, and the balance would otherwise count
    // them as left over.
    _product.reset();
    _balance.reset();
  }

  std::string Id(const ZELBaseUnknown* component) const { return _product->PhysicalId(component); }

  std::optional<zelmat::test::LedgerBalance> _balance;
  std::unique_ptr<ZELProductBuilder> _product;
  // These pointers are borrowed from the builder. Tests do not release them, and they must not be
  // used after the product is reset.
  ZELIPLMNavReference* _bike = nullptr;
  ZELIPLMNavInstance* _wheel = nullptr;
  ZELIPLMNavReference* _rimReference = nullptr;
  ZELIPLMNavInstance* _rim = nullptr;
  ZELIPLMNavRepInstance* _rep = nullptr;
  ZELISpecObject* _body = nullptr;
  ZELIBRepAccess* _face = nullptr;
};

// ---------------------------------------------------------------------------
// Implementation addresses

TEST_F(ObjectDiagnostics, CapturesThroughAnyInterfaceAreOneAddress) {
  const ZELIAlias_var alias(_bike);
  ASSERT_NE(alias, NULL_var);
  // Makes sure the alias really is a different pointer. Without that, the equalities below would
  // hold even for an address that stored the interface pointer as given.
  ASSERT_NE(static_cast<const void*>(alias.get()), static_cast<const void*>(_bike));
  const ZELMatImplAddress viaReference(*_bike);
  const ZELMatImplAddress viaAlias(*alias);
  const ZELMatImplAddress viaImpl(*_bike->GetImpl(0));
  const ZELMatImplAddress other(*_wheel);

  EXPECT_TRUE(viaReference == viaAlias);
  EXPECT_FALSE(viaReference != viaAlias);
  EXPECT_TRUE(viaAlias == viaImpl);
  EXPECT_FALSE(viaReference == other);
  const std::hash<ZELMatImplAddress> hash;
  EXPECT_EQ(hash(viaReference), hash(viaAlias));
  EXPECT_EQ(hash(viaReference), hash(viaImpl));

  // Three captures of the bike and one of the wheel must collapse to two entries. The hashed set
  // relies on the hash and equality, the ordered set on the less-than operator.
  const std::unordered_set<ZELMatImplAddress> hashed = {viaReference, viaAlias, viaImpl, other};
  const std::set<ZELMatImplAddress> ordered = {viaReference, viaAlias, viaImpl, other};
  EXPECT_EQ(hashed.size(), 2u);
  EXPECT_EQ(ordered.size(), 2u);
}

TEST_F(ObjectDiagnostics, AddressesCompareAsUnsignedImplementationPointers) {
  auto* plain = new Plain;
  // Mixes several interface types with a plain component, so the comparisons cover pointers that
  // do not start out as implementation pointers.
  const std::vector<const ZELBaseUnknown*> objects = {_bike, _wheel, _rim, _rep, _body, _face, plain};
  std::vector<ZELMatImplAddress> addresses;
  for (const ZELBaseUnknown* object : objects) addresses.emplace_back(*object);

  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Starts at 0 rather than i + 1, so each pair is tried in both directions and each object also
    // against itself, where the equal, less-or-equal and greater-or-equal cases hold.
    for (std::size_t j = 0; j < objects.size(); ++j) {
      SCOPED_TRACE(testing::Message() << objects[i]->IsA() << " vs " << objects[j]->IsA());
      // The six operators are checked against plain unsigned 64-bit comparison. A signed
      // comparison would order addresses with the top bit set differently.
      const std::uint64_t a = ValueOf(objects[i]);
      const std::uint64_t b = ValueOf(objects[j]);
      const ZELMatImplAddress& x = addresses[i];
      const ZELMatImplAddress& y = addresses[j];
      EXPECT_EQ(x == y, a == b);
      EXPECT_EQ(x != y, a != b);
      EXPECT_EQ(x < y, a < b);
      EXPECT_EQ(x <= y, a <= b);
      EXPECT_EQ(x > y, a > b);
      EXPECT_EQ(x >= y, a >= b);
    }
  }

  std::vector<std::uint64_t> sorted;
  for (const ZELBaseUnknown* object : objects) sorted.push_back(ValueOf(object));
  std::sort(sorted.begin(), sorted.end());
  const std::set<ZELMatImplAddress> ordered(addresses.begin(), addresses.end());
  std::vector<std::uint64_t> walked;
  // An address does not give its pointer back here, so each one is matched to its object through a
  // fresh capture. The objects are distinct, so each address contributes one value and the walk
  // must equal the sorted list.
  for (const ZELMatImplAddress& address : ordered)
    for (const ZELBaseUnknown* object : objects)
      if (address == ZELMatImplAddress(*object)) walked.push_back(ValueOf(object));
  EXPECT_EQ(walked, sorted);

  addresses.clear();
  plain->Release();
}

TEST_F(ObjectDiagnostics, HashIsFnv1aOfThePointerBytes) {
  // The digest of the bytes 01 00 00 00 00 00 00 00.
  EXPECT_EQ(mat::hashImplPointerValue(1), std::size_t{0x89cd31291d2aefa4ull});

  // On a real object: an independent FNV-1a over the pointer's bytes in memory order.
  const ZELBaseUnknown* impl = _face->GetImpl(0);
  // Copied with memcpy to read the bytes as they lie in memory; the array has the size of a
  // pointer, not of the object.
  unsigned char bytes[sizeof impl];
  std::memcpy(bytes, &impl, sizeof impl);
  std::uint64_t expected = 0xcbf29ce484222325ull;
  // The exclusive-or comes before the multiplication, which is what separates FNV-1a from FNV-1.
  // The unsigned product wraps modulo 2^64, as the algorithm needs.
  for (unsigned char byte : bytes) expected = (expected ^ byte) * 0x100000001b3ull;
  EXPECT_EQ(std::hash<ZELMatImplAddress>{}(ZELMatImplAddress(*_face)), expected);

  // The hash functor carries no state, so containers can copy and assign it freely and any
  // instance gives the same result.
  static_assert(std::is_copy_assignable_v<std::hash<ZELMatImplAddress>> &&
                std::is_move_assignable_v<std::hash<ZELMatImplAddress>> &&
                std::is_empty_v<std::hash<ZELMatImplAddress>>);
}

TEST_F(ObjectDiagnostics, AddressOutlivesItsObject) {
  auto* plain = new Plain;
  // Number and text are taken now because the object cannot be asked once it has been released.
  const std::uint64_t value = ValueOf(plain);
  const std::string implText = PointerText(plain);
  ZELSysWeakRef* weak = nullptr;
  {
    const ZELMatImplAddress address(*plain);
    const ZELMatImplAddress copy(address);
    const ZELMatImplAddress other(*_bike);
    // A borrowed pointer, kept valid by `address` and `copy`. After the block it serves just to
    // look up the count.
    weak = address.getWeakRef().get();
    EXPECT_FALSE(address.isDead());
    // Drops the last counted reference. The addresses hold weak ones, so they do not keep the
    // object alive.
    plain->Release();

    EXPECT_TRUE(address.isDead());
    // The class name is still printed, so it must have been stored at capture; IsA cannot be
    // called on a deleted object.
    EXPECT_EQ(TextOf(address), "[Impl: " + implText + " [TestPlain] [[NOT IN MEMORY]]]");
    EXPECT_TRUE(address == copy);
    // Order and hash rest on the stored pointer value, so a container keyed by addresses stays
    // consistent after its objects die.
    EXPECT_EQ(address < other, value < ValueOf(_bike));
    EXPECT_EQ(address > other, value > ValueOf(_bike));
    EXPECT_EQ(std::hash<ZELMatImplAddress>{}(address), mat::hashImplPointerValue(value));
    // Only the two addresses keep the weak-reference object now.
    EXPECT_EQ(ZELHostLedger::WeakRefCount(weak), 2);
  }
  EXPECT_EQ(ZELHostLedger::WeakRefCount(weak), 0);  // gone with the last address
}

TEST_F(ObjectDiagnostics, AddressWithoutWeakReferenceIsDeadAndSaysSo) {
  auto* plain = new Plain;
  // From here the component hands out no weak reference, so a capture has nothing to tell it
  // whether the object still exists.
  plain->InjectNoWeakRef();
  {
    const ZELMatImplAddress address(*plain);
    EXPECT_TRUE(address.getWeakRef().isNull());
    // The object is in fact still alive. Without a weak reference the address cannot know that and
    // answers dead.
    EXPECT_TRUE(address.isDead());
    // Identity uses the stored pointer, so equality works without the weak reference.
    EXPECT_TRUE(address == ZELMatImplAddress(*plain));
    // Two blanks before the double bracket in this shape only.
    EXPECT_EQ(TextOf(address), "[Impl: " + PointerText(plain) + " [TestPlain]  [[ERRONEOUS NULL WEAK REF]]]");
  }
  plain->Release();
}

TEST_F(ObjectDiagnostics, PrintedFormOfAnObjectInMemory) {
  auto* plain = new Plain;
  // Sets up the last case: a component whose alias has been taken away, to set beside one that
  // never had any.
  _product->RemoveAlias(_body);
  struct Case {
    const char* name;
    const ZELBaseUnknown* object;
    bool dead;
    std::string alias;  // empty: no alias part
  };
  const Case cases[] = {
      {"alive with alias", _bike, false, "Bike"},      {"captured through an interface", _rep, false, "RimRep.1"},
      {"dead but in memory", _wheel, true, "Wheel.1"}, {"without alias", plain, false, ""},
      {"alias withdrawn and dead", _body, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZELBaseUnknown* impl = c.object->GetImpl(0);
    // Captured before the mark is set, yet DEAD is expected, so that state must be read when
    // printing and not when capturing.
    const ZELMatImplAddress address(*c.object);
    if (c.dead) _product->MarkDead(c.object);

    EXPECT_FALSE(address.isDead());  // in memory, whatever IsNull says
    // Pointer and class name appear twice. The first pair is also printed for an object that has
    // left memory; the second appears when the weak reference still leads to the object.
    std::string expected = "[Impl: " + PointerText(impl) + " [" + impl->IsA() + "] " + "[[IN MEMORY]] " +
                           PointerText(impl) + " [" + impl->IsA() + "] " + (c.dead ? "[[DEAD]]" : "[[ALIVE]]");
    if (!c.alias.empty()) expected += " Alias: " + c.alias;
    expected += "]";
    // Taken after the capture, so the address's own weak reference is in both snapshots and just
    // the printing is measured.
    const auto counts = ZELHostLedger::Snapshot();
    EXPECT_EQ(TextOf(address), expected);
    EXPECT_EQ(ZELHostLedger::Snapshot(), counts) << "printing must give back what it took";
    // Lifts the mark again, so the shared product is back in its normal state for the next case.
    if (c.dead) _product->MarkDead(c.object, false);
  }
  plain->Release();
}

TEST_F(ObjectDiagnostics, CopiesAndAssignmentsKeepOneWeakReferenceEach) {
  // The test holds a weak reference of its own to each component, so both counters stay readable
  // throughout. The base counts below include them, and they are released at the end.
  ZELSysWeakRef* bikeWeak = _bike->GetComponentWeakRef();
  ZELSysWeakRef* faceWeak = _face->GetComponentWeakRef();
  const long bike = ZELHostLedger::WeakRefCount(bikeWeak);
  const long faceCount = ZELHostLedger::WeakRefCount(faceWeak);
  {
    ZELMatImplAddress address(*_bike);
    EXPECT_EQ(address.getWeakRef().get(), bikeWeak);
    EXPECT_EQ(ZELHostLedger::WeakRefCount(bikeWeak), bike + 1);  // exactly the capture's reference

    ZELMatImplAddress copy(address);
    EXPECT_EQ(ZELHostLedger::WeakRefCount(bikeWeak), bike + 2);
    // The temporary dies at the end of this statement. What remains is one reference less on the
    // bike, back to base + 1, and one more on the face.
    copy = ZELMatImplAddress(*_face);
    EXPECT_EQ(ZELHostLedger::WeakRefCount(bikeWeak), bike + 1);
    EXPECT_EQ(ZELHostLedger::WeakRefCount(faceWeak), faceCount + 1);
    EXPECT_TRUE(copy == ZELMatImplAddress(*_face));

    // Self-assignment through a reference: the single reference on the face must be neither lost
    // nor doubled.
    ZELMatImplAddress& same = copy;
    copy = same;
    EXPECT_EQ(ZELHostLedger::WeakRefCount(faceWeak), faceCount + 1);
    const ZELBaseUnknown* face = _face->GetImpl(0);
    EXPECT_EQ(TextOf(copy), "[Impl: " + PointerText(face) + " [" + face->IsA() + "] [[IN MEMORY]] " +
                                PointerText(face) + " [" + face->IsA() + "] [[ALIVE]] Alias: Face.1]");

    // Overwrites the last address of the bike, whose count returns to its base, while the face now
    // has two holders and stands at base + 2.
    address = copy;
    EXPECT_EQ(ZELHostLedger::WeakRefCount(bikeWeak), bike);
    EXPECT_EQ(ZELHostLedger::WeakRefCount(faceWeak), faceCount + 2);
    EXPECT_TRUE(address == copy);
    EXPECT_EQ(TextOf(address), TextOf(copy));  // the class name came along
  }
  EXPECT_EQ(ZELHostLedger::WeakRefCount(bikeWeak), bike);
  EXPECT_EQ(ZELHostLedger::WeakRefCount(faceWeak), faceCount);
  bikeWeak->Release();
  faceWeak->Release();
}

// ---------------------------------------------------------------------------
// Dumps of objects and aliases

TEST_F(ObjectDiagnostics, AliasAndObjectDumps) {
  auto* plain = new Plain;
  const ZELIAlias_var bikeAlias(_bike);
  // A null alias and an object without an alias, such as `plain` below, both read NO_NAME.
  EXPECT_EQ(Dump<ZELIAlias>(nullptr), "Alias=NO_NAME");
  EXPECT_EQ(Dump<ZELIAlias>(bikeAlias), "Alias=Bike");
  // The null form ends with a newline and the alias form does not. The comparisons are exact, so
  // that difference is part of the expected output.
  EXPECT_EQ(Dump<ZELBaseUnknown>(nullptr), "Dump ZELBaseUnknown : NULL\n");
  EXPECT_EQ(Dump<ZELBaseUnknown>(_wheel), "Dump ZELBaseUnknown : Alias=Wheel.1");
  EXPECT_EQ(Dump<ZELBaseUnknown>(plain), "Dump ZELBaseUnknown : Alias=NO_NAME");
  plain->Release();
}

// ---------------------------------------------------------------------------
// Dumps of objects in context

// "<label>Alias=<alias or NO_NAME>\n- PhysicalID : <id>\n"
std::string ComponentLines(const std::string& label, const std::string& alias, const std::string& id) {
  // An empty alias becomes NO_NAME, while the id is inserted as given, so callers may pass a ###
  // message or nothing. For example, "Top" with an empty id ends in a PhysicalID line that has no
  // value.
  return label + "Alias=" + (alias.empty() ? "NO_NAME" : alias) + "\n- PhysicalID : " + id + "\n";
}

TEST_F(ObjectDiagnostics, ObjectInContextDumpShowsEveryPartWithItsPhysicalId) {
  // The bike is not passed in, yet it is expected as the context: it is the reference that owns
  // the first instance of the path. The target is printed without an identifier line.
  ZELOmbObjectInContext* coic = _product->ObjectInContext({_wheel, _rim}, _rep, _face);
  const std::string expected =
      "Dump ZELOmbObjectInContext : \n"
      "- Context : Alias=Bike\n"
      "- PhysicalID : " +
      Id(_bike) +
      "\n"
      "- Path Instance(s) : 2\n"
      "\t- Inst 1 : Alias=Wheel.1\n"
      "- PhysicalID : " +
      Id(_wheel) +
      "\n"
      "\t- Inst 2 : Alias=Rim.1\n"
      "- PhysicalID : " +
      Id(_rim) +
      "\n"
      "- RepInstance : Alias=RimRep.1\n"
      "- PhysicalID : " +
      Id(_rep) +
      "\n"
      "- Target : Alias=Face.1\n";
  // The expected text takes its ids from the builder, so blank ids on both sides would compare
  // equal. This makes sure there is a real id to compare.
  ASSERT_FALSE(Id(_wheel).empty());
  EXPECT_EQ(Dump(coic), expected);
}

TEST_F(ObjectDiagnostics, ObjectInContextDumpOfMissingParts) {
  EXPECT_EQ(Dump<ZELOmbObjectInContext>(nullptr), "Dump ZELOmbObjectInContext : NULL\n");

  // Each case describes its own product, so that identifier changes stay local.
  struct Case {
    const char* name;
    // Writes the expected text into its second argument, because the identifiers it contains exist
    // only once the product has been built.
    std::function<ZELOmbObjectInContext*(ZELProductBuilder&, std::string&)> build;
  };
  const std::string header = "Dump ZELOmbObjectInContext : \n";
  const Case cases[] = {
      {"no context component",
       [&](ZELProductBuilder& b, std::string& expected) {
         auto* top = b.Reference("Top");
         auto part = b.Part(top, "Part");
         auto* coic = b.ObjectInContext({part.instance}, nullptr, nullptr);
         // The context is withheld although the path has an instance. The missing component still
         // takes its two lines, with NO_NAME and a message in place of the id.
         b.Inject(coic, ZELPLMFault::ContextGivesNone);
         expected =
             header + ComponentLines("- Context : ", "", "### PLMComponent is NULL ###") + "- Path Instance(s) : 1\n" +
             ComponentLines("\t- Inst 1 : ", "Part.1", b.PhysicalId(part.instance)) +
             ComponentLines("- RepInstance : ", "", "### PLMComponent is NULL ###") + "- Target : Alias=NO_NAME\n";
         return coic;
       }},
      {"empty path of instances",
       [&](ZELProductBuilder& b, std::string& expected) {
         auto* part = b.Reference("Part");
         auto rep = b.Rep(part, "PartRep");
         auto* feature = b.Feature(rep.reference, "Pad.1");
         // With no instances in the path, the expected context is the reference that owns the
         // representation.
         auto* coic = b.ObjectInContext({}, rep.instance, feature);
         expected = header + ComponentLines("- Context : ", "Part", b.PhysicalId(part)) + "- Path Instance(s) : 0\n" +
                    ComponentLines("- RepInstance : ", "PartRep.1", b.PhysicalId(rep.instance)) +
                    "- Target : Alias=Pad.1\n";
         return coic;
       }},
      {"identifiers composite, empty and missing; names withdrawn",
       [&](ZELProductBuilder& b, std::string& expected) {
         auto* top = b.Reference("Top");
         auto first = b.Part(top, "First");
         auto second = b.Part(first.reference, "Second");
         auto rep = b.Rep(second.reference, "SecondRep");
         auto* feature = b.Feature(rep.reference, "Pad.1");
         // An id made of two parts is expected to print as an empty value, not as the message used
         // when no id is found.
         b.SetCompositeId(top, {"A1", "B2"});
         // An empty identifier and a removed one are different states, but both must lead to the
         // same "not found" message.
         b.SetEmptyIdentifier(first.instance);
         b.RemoveIdentifier(second.instance);
         // Alias and identifier are independent: the representation loses its name and still
         // prints its id.
         b.RemoveAlias(rep.instance);
         b.RemoveAlias(feature);
         auto* coic = b.ObjectInContext({first.instance, second.instance}, rep.instance, feature);
         expected = header + ComponentLines("- Context : ", "Top", "") + "- Path Instance(s) : 2\n" +
                    ComponentLines("\t- Inst 1 : ", "First.1", "### Physical ID not found ###") +
                    ComponentLines("\t- Inst 2 : ", "Second.1", "### Physical ID not found ###") +
                    ComponentLines("- RepInstance : ", "", b.PhysicalId(rep.instance)) + "- Target : Alias=NO_NAME\n";
         return coic;
       }},
      {"null entries keep the numbering of the others",
       [&](ZELProductBuilder& b, std::string& expected) {
         auto* top = b.Reference("Top");
         auto first = b.Part(top, "First");
         auto second = b.Part(first.reference, "Second");
         auto third = b.Part(second.reference, "Third");
         auto* coic = b.ObjectInContext({first.instance, second.instance, third.instance}, nullptr, nullptr);
         // Positions start at 1, so this hides the middle instance. The size line still says 3,
         // and the remaining lines are numbered 1 and 3, not 1 and 2.
         coic->InjectMissingPathEntryAt(2);
         expected = header + ComponentLines("- Context : ", "Top", b.PhysicalId(top)) + "- Path Instance(s) : 3\n" +
                    ComponentLines("\t- Inst 1 : ", "First.1", b.PhysicalId(first.instance)) +
                    ComponentLines("\t- Inst 3 : ", "Third.1", b.PhysicalId(third.instance)) +
                    ComponentLines("- RepInstance : ", "", "### PLMComponent is NULL ###") +
                    "- Target : Alias=NO_NAME\n";
         return coic;
       }},
      {"host gives no path, representation or target",
       [&](ZELProductBuilder& b, std::string& expected) {
         auto* top = b.Reference("Top");
         auto part = b.Part(top, "Part");
         auto rep = b.Rep(part.reference, "PartRep");
         auto* feature = b.Feature(rep.reference, "Pad.1");
         auto* coic = b.ObjectInContext({part.instance}, rep.instance, feature);
         // The path was built with one instance, but the failing list must read as 0 entries with
         // no instance lines. The context is still found.
         b.Inject(coic, ZELPLMFault::ListsGiveNothing);
         b.Inject(coic, ZELPLMFault::RepComponentGivesNone);
         b.Inject(coic, ZELPLMFault::TargetGivesNone);
         expected = header + ComponentLines("- Context : ", "Top", b.PhysicalId(top)) + "- Path Instance(s) : 0\n" +
                    ComponentLines("- RepInstance : ", "", "### PLMComponent is NULL ###") +
                    "- Target : Alias=NO_NAME\n";
         return coic;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh builder per case. It owns the object in context, which therefore stays valid until
    // the end of this pass.
    ZELProductBuilder product;
    std::string expected;
    ZELOmbObjectInContext* coic = c.build(product, expected);
    ASSERT_NE(coic, nullptr);
    EXPECT_EQ(Dump(coic), expected);
  }
}

// ---------------------------------------------------------------------------
// Dumps of path elements

std::string ObjLine(const ZELBaseUnknown* object, const std::string& alias) {
  // The class name is taken from the implementation, so it does not depend on which interface
  // pointer the path was built with.
  return "- Obj : Alias=" + (alias.empty() ? std::string("NO_NAME") : alias) + " (" + object->GetImpl(0)->IsA() + ")\n";
}

TEST_F(ObjectDiagnostics, PathElementDumpWalksACopyAndLeavesTheCursor) {
  _product->RemoveAlias(_rim);
  ZELPathElement* path = _product->Path({_bike, _wheel, _rim, _face});
  // Moves the cursor off its starting point first. At the start, a dump that rewound the original
  // path could go unnoticed.
  path->InitToTopElement();
  ASSERT_EQ(path->NextChildElement(), _bike);
  const int cursor = path->CursorPosition();

  EXPECT_EQ(Dump(path), "Dump ZELPathElement : \nPath Size : 4\n" + ObjLine(_bike, "Bike") +
                            ObjLine(_wheel, "Wheel.1") + ObjLine(_rim, "") + ObjLine(_face, "Face.1"));
  EXPECT_EQ(path->CursorPosition(), cursor);
  // Checks the position by its effect as well as its number: the walk must continue with the
  // wheel, right after the bike.
  EXPECT_EQ(path->NextChildElement(), _wheel);
  EXPECT_EQ(path->GetSize(), 4);
}

TEST_F(ObjectDiagnostics, PathElementDumpOfMissingParts) {
  // A null path prints the heading alone, without the word NULL that the other null dumps carry.
  EXPECT_EQ(Dump<ZELPathElement>(nullptr), "Dump ZELPathElement : \n");

  ZELPathElement* empty = _product->Path({});
  // An existing but empty path differs from a null one by its size line.
  EXPECT_EQ(Dump(empty), "Dump ZELPathElement : \nPath Size : 0\n");

  ZELPathElement* holed = _product->Path({_bike, _wheel, _face});
  // Hides the wheel at position 2, counted from 1. Its line is left out without a placeholder,
  // while the size still says 3.
  holed->InjectMissingElementAt(2);
  EXPECT_EQ(Dump(holed), "Dump ZELPathElement : \nPath Size : 3\n" + ObjLine(_bike, "Bike") + ObjLine(_face, "Face.1"));

  ZELPathElement* uncopyable = _product->Path({_bike});
  // The dump works on a clone, so when cloning yields nothing it stops after the heading, with no
  // size line, just as for a null path.
  _product->Inject(uncopyable, ZELPLMFault::CloneGivesNone);
  EXPECT_EQ(Dump(uncopyable), "Dump ZELPathElement : \n");
}

}  // namespace
