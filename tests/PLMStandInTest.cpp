// Tests of the PLM navigation stand-in, where the toolbox's path services
// rely on its behaviour: the path element's walk and cursor rules, the
// occurrence trees, the occurrence wrapper, the behaviour rule that compares
// topological handles, and the ledger balance once a product is released.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ZELHostLedger.h"
#include "ZELPLMNavigation.h"
#include "ZELProductBuilder.h"

namespace {

// The alias of an object, "." for null, "?" for an object without alias.
std::string Name(const ZELBaseUnknown* object) {
  // Null is answered before the alias is asked for, so a walk that has run out of elements records
  // "." instead of ending the test.
  if (!object) return ".";
  ZELIAlias_var alias(object);
  return !alias ? "?" : alias->GetAliasText().str();
}

// The aliases of a path's elements, top down, joined by "/".
std::string Elements(const ZELPathElement* path) {
  // Elements are read by index, counted from 1, and not with the walk methods. Several tests check
  // CursorPosition right after this call, so it must leave the cursor where it was.
  std::string text;
  for (int i = 1; i <= path->GetSize(); ++i) {
    if (i > 1) text += "/";
    text += Name(path->ElementAt(i));
  }
  return text;
}

template <class L>
std::string Names(const L& list) {
  std::string text;
  for (int i = 1; i <= list.Size(); ++i) {
    if (i > 1) text += "/";
    text += Name(list[i]);
  }
  return text;
}

// The lists that the navigation calls fill hold counted pointers, so each non-null entry is
// released once. RemoveAll then drops the stale pointers, which lets a caller fill the same list
// again, as the instance listing below does with its second ListInstances call.
template <class L>
void ReleaseAll(L& list) {
  for (int i = 1; i <= list.Size(); ++i)
    if (list[i]) list[i]->Release();
  list.RemoveAll();
}

// This vector counts from 0, unlike the lists above, which count from 1. Hence the different loop
// bounds and separator test.
[[maybe_unused]] std::string Names(const ZELOmxBaseVector& vector) {
  std::string text;
  for (int i = 0; i < vector.Size(); ++i) {
    if (i > 0) text += "/";
    text += Name(vector.At(i));
  }
  return text;
}

// ---------------------------------------------------------------------------
// Path element: walk and cursor rules

// Runs a script on a path of single-letter objects and records what the
// walks give. Steps, separated by blanks:
//   T L        InitToTopElement, InitToLeafElement
//   c f        NextChildElement, NextFatherElement (the result is recorded)
//   ?x         FindElement(x) (records 1 or 0)
//   >x <x      AddChildElement(x), AddFatherElement(x) (records the result code)
//   -x         RemoveElement(x) (records the result code)
class LetterPaths {
 public:
  // Creates eight references named "A" to "H" and keeps them by letter. Make and Run look letters
  // up with at(), so a script or initial path that uses another letter throws std::out_of_range
  // instead of passing a null element.
  LetterPaths() {
    for (char c = 'A'; c <= 'H'; ++c) _objects[c] = _builder.Reference(std::string(1, c));
  }
  // The letters are given top down, and an empty string makes a path without elements. The path
  // comes from the builder, and callers here do not release it.
  ZELPathElement* Make(const std::string& letters) {
    std::vector<const ZELBaseUnknown*> elements;
    for (char c : letters) elements.push_back(_objects.at(c));
    return _builder.Path(elements);
  }
  // The results are joined without separators, and T and L record nothing. On the path ABC the
  // script "L f f f >D" gives C, B and A for the three steps up and "+" for the insertion, so the
  // record is "CBA+".
  std::string Run(ZELPathElement* path, const std::string& script) {
    std::istringstream steps(script);
    std::string step, record;
    while (steps >> step) {
      // Steps of one character have no operand and leave this null. The other steps name their
      // object in the second character, so "?C" looks for object C.
      const ZELBaseUnknown* x = step.size() > 1 ? _objects.at(step[1]) : nullptr;
      switch (step[0]) {
        case 'T':
          path->InitToTopElement();
          break;
        case 'L':
          path->InitToLeafElement();
          break;
        case 'c':
          record += Name(path->NextChildElement());
          break;
        case 'f':
          record += Name(path->NextFatherElement());
          break;
        case '?':
          record += std::to_string(path->FindElement(x));
          break;
        case '>':
          record += Code(path->AddChildElement(x, nullptr));
          break;
        case '<':
          record += Code(path->AddFatherElement(x, nullptr));
          break;
        case '-':
          record += Code(path->RemoveElement(x));
          break;
        default:
          ADD_FAILURE() << "bad step " << step;
      }
    }
    return record;
  }
  // One character per result code keeps the records short. S_FALSE has its own sign because adding
  // an element next to itself succeeds without changing the path: on ABC, "T <A >A" is expected to
  // give "==".
  static std::string Code(HRESULT rc) {
    return rc == S_OK ? "+" : rc == S_FALSE ? "=" : rc == E_FAIL ? "!" : rc == E_INVALIDARG ? "#" : "?";
  }
  const ZELBaseUnknown* Object(char c) const { return _objects.at(c); }
  ZELProductBuilder& Builder() { return _builder; }

 private:
  ZELProductBuilder _builder;
  std::map<char, const ZELBaseUnknown*> _objects;
};

// One row of the cursor table. For a path of n elements the cursor is 1 to n on an element, 0 past
// the top and n+1 past the leaf, so the two ends can be told apart even though a walk gives null
// at both.
struct CursorCase {
  const char* what;
  const char* initial;
  const char* script;
  const char* record;    // what the steps gave
  const char* elements;  // the path afterwards, top down
  int cursor;            // the cursor afterwards (0 .. n+1)
};

// Found by GoogleTest through argument-dependent lookup, so it has to stay in the namespace of
// CursorCase. With it a failure shows the description of the row instead of its raw bytes.
void PrintTo(const CursorCase& c, std::ostream* os) { *os << c.what; }

class PathElementCursor : public ::testing::TestWithParam<CursorCase> {};

// The script runs first, then the path and the cursor are read. Elements does not walk, so the
// cursor compared afterwards is the one the script left.
TEST_P(PathElementCursor, FollowsTheDocumentedRules) {
  const CursorCase& c = GetParam();
  LetterPaths letters;
  ZELPathElement* path = letters.Make(c.initial);
  EXPECT_EQ(letters.Run(path, c.script), c.record);
  EXPECT_EQ(Elements(path), c.elements);
  EXPECT_EQ(path->CursorPosition(), c.cursor);
  const std::string elements = c.elements;
  // The expected size comes from the expected text: "A/B/C" has two separators and so three
  // elements. An empty text needs its own branch, since counting separators plus one would give 1.
  EXPECT_EQ(path->GetSize(),
            elements.empty() ? 0 : 1 + static_cast<int>(std::count(elements.begin(), elements.end(), '/')));
}

// The rows follow one model: a walk step gives the element under the cursor and then moves. On
// ABC, "L f f c f" starts at 3, gives C and B while moving to 1, then gives A while moving back to
// 2, then gives B and ends at 1. From 0 a step down gives nothing but moves to 1. An insertion
// leaves the cursor on the new element, which is why repeated insertions keep extending in the
// same direction.
const CursorCase kCursorCases[] = {
    {"a new path has its cursor on the top", "ABC", "c", "A", "A/B/C", 2},
    {"walking down ends past the leaf and stays there", "ABC", "T c c c c c", "ABC..", "A/B/C", 4},
    {"walking up ends past the top and stays there", "ABC", "L f f f f f", "CBA..", "A/B/C", 0},
    {"one step down after the top was passed lands on the top again", "ABC", "L f f f c f", "CBA.A", "A/B/C", 0},
    {"one step back lands on the element just given", "ABC", "L f f c f", "CBAB", "A/B/C", 1},
    {"a step down past the leaf and back", "ABC", "T c c c f f", "ABC.C", "A/B/C", 2},
    {"the walks of an empty path give nothing", "", "T c L f", "..", "", 0},
    {"find puts the cursor on the element", "ABCD", "?C c c", "1CD", "A/B/C/D", 5},
    {"find then walk up gives the element first", "ABCD", "?C f f f", "1CBA", "A/B/C/D", 0},
    {"find of an absent object leaves the cursor", "ABCD", "T c ?E c", "A0B", "A/B/C/D", 3},
    {"add child below the leaf, repeatedly, keeps order", "ABC", "L >D >E", "++", "A/B/C/D/E", 5},
    {"add child in the middle goes below the cursor", "ABC", "T >D c", "+D", "A/D/B/C", 3},
    {"add child past the top makes a new top", "ABC", "L f f f >D", "CBA+", "D/A/B/C", 1},
    {"add child on an empty path", "", ">A >B", "++", "A/B", 2},
    {"add father above the top, repeatedly, prefixes in top-down order", "CDE", "T <B <A", "++", "A/B/C/D/E", 1},
    {"add father in the middle goes above the cursor", "ABC", "L <D f", "+D", "A/B/D/C", 2},
    {"add father past the top makes a new top", "ABC", "L f f f <D", "CBA+", "D/A/B/C", 1},
    {"add father on an empty path", "", "<B <A", "++", "A/B", 1},
    {"adding the element under the cursor next to itself does nothing", "ABC", "T <A >A c", "==A", "A/B/C", 2},
    {"remove above the cursor keeps the cursor on its element", "ABC", "T c -A c", "A+B", "B/C", 2},
    {"remove under the cursor moves it to the next child", "ABC", "T c -B c", "A+C", "A/C", 3},
    {"remove of the leaf under the cursor leaves it past the leaf", "ABC", "L -C f f", "+.B", "A/B", 1},
    {"remove below the cursor leaves it", "ABC", "T -C c", "+A", "A/B", 2},
    {"remove of an absent object fails", "ABC", "-D", "!", "A/B/C", 1},
};

INSTANTIATE_TEST_SUITE_P(Table, PathElementCursor, ::testing::ValuesIn(kCursorCases),
                         [](const ::testing::TestParamInfo<CursorCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and requires them to be unique. Two descriptions must therefore
                           // still differ after their other characters have become underscores.
                           // The cast avoids passing a negative char to isalnum, which is
                           // undefined.
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// ---------------------------------------------------------------------------
// A small product: Root > Sub.1 > {Part.1, Part.2} > PartRep.1 > PartBody > Pad > Face

struct Product {
  // The initializers run in declaration order and later ones use earlier members, so the order
  // below is part of the code. The builder has to come first: it makes the other objects, and as
  // the first member it is also destroyed last.
  ZELProductBuilder b;
  ZELIPLMNavReference* root = b.Reference("Root");
  ZELProductBuilder::Component sub = b.Part(root, "Sub");
  ZELProductBuilder::Component part = b.Part(sub.reference, "Part");
  // A second instance of the same reference, not a second part. Part.1 and Part.2 therefore share
  // one PartRep, and tests can check that results tell the two instances apart where the reference
  // alone could not.
  ZELIPLMNavInstance* part2 = b.Instance(sub.reference, part.reference);
  ZELProductBuilder::Representation rep = b.Rep(part.reference, "PartRep");
  ZELISpecObject* body = b.Feature(rep.reference, "PartBody");
  ZELISpecObject* pad = b.Feature(rep.reference, "Pad", body);
  ZELIBRepAccess* face = b.Face(pad, "Face");
  ZELIPLMNavOccurrence* rootOcc = b.Open(root);
  // Occurrences are looked up by the chain of instances below the root. One instance can occur in
  // several trees, so the starting occurrence matters as much as the chain.
  ZELIPLMNavOccurrence* occSub = b.Occurrence(rootOcc, {sub.instance});
  ZELIPLMNavOccurrence* occPart1 = b.Occurrence(rootOcc, {sub.instance, part.instance});
  ZELIPLMNavOccurrence* occPart2 = b.Occurrence(rootOcc, {sub.instance, part2});
  ZELIPLMNavRepOccurrence* repOcc1 = b.RepOccurrence(occPart1, rep.instance);
};

// The tree under `occurrence` as text: name(children)[representations].
std::string Tree(const ZELIPLMNavOccurrence* occurrence) {
  // Builds the text depth first: the name, then the children in parentheses, then the
  // representations in brackets. An occurrence with neither gives just its name. Sub.1 with two
  // parts becomes "Sub.1(Part.1[PartRep.1] Part.2[PartRep.1])".
  std::string text = Name(occurrence);
  ZELListPtrZELIPLMNavOccurrence children;
  occurrence->ListChildOccurrences(children);
  if (children.Size() > 0) {
    text += "(";
    for (int i = 1; i <= children.Size(); ++i) {
      if (i > 1) text += " ";
      text += Tree(children[i]);
    }
    text += ")";
  }
  // Released only after the recursion, because the nested calls still use these pointers.
  ReleaseAll(children);
  ZELListPtrZELIPLMNavRepOccurrence reps;
  occurrence->ListRepOccurrences(reps);
  if (reps.Size() > 0) {
    text += "[";
    text += Names(reps);
    text += "]";
  }
  ReleaseAll(reps);
  return text;
}

// ---------------------------------------------------------------------------
// Occurrence trees

TEST(OccurrenceTree, HasOneChildPerInstanceAndOneRepOccurrencePerRepInstance) {
  Product p;
  EXPECT_EQ(Tree(p.rootOcc), "Root(Sub.1(Part.1[PartRep.1] Part.2[PartRep.1]))");

  // Each child stands for its instance and that instance's reference; the root for its reference alone.
  ZELIPLMNavInstance* none = p.rootOcc->GetInstance();
  // A root occurrence has no instance above it. Code that asks an occurrence for its instance must
  // therefore expect null, as Merge does below.
  EXPECT_EQ(none, nullptr);
  // The getters hand out a counted object. Adopt takes over that count, so the smart pointer gives
  // it back at the end of the test and the ledger stays balanced.
  auto rootRef = ZELIPLMNavReference_var::Adopt(p.rootOcc->GetReference());
  EXPECT_TRUE(ZELComCmp(rootRef, p.root));
  auto instance = ZELIPLMNavInstance_var::Adopt(p.occPart2->GetInstance());
  auto reference = ZELIPLMNavReference_var::Adopt(p.occPart2->GetReference());
  EXPECT_TRUE(ZELComCmp(instance, p.part2));
  EXPECT_TRUE(ZELComCmp(reference, p.part.reference));
  auto repInstance = ZELIPLMNavRepInstance_var::Adopt(p.repOcc1->GetRepInstance());
  auto repReference = ZELIPLMNavRepReference_var::Adopt(p.repOcc1->GetRepReference());
  EXPECT_TRUE(ZELComCmp(repInstance, p.rep.instance));
  EXPECT_TRUE(ZELComCmp(repReference, p.rep.reference));
}

TEST(OccurrenceTree, GivesTheSameObjectsEachTime) {
  Product p;
  ZELListPtrZELIPLMNavOccurrence first, second;
  p.occSub->ListChildOccurrences(first);
  p.occSub->ListChildOccurrences(second);
  ASSERT_EQ(first.Size(), 2);
  ASSERT_EQ(second.Size(), 2);
  for (int i = 1; i <= 2; ++i) EXPECT_TRUE(ZELComCmp(first[i], second[i])) << i;
  // Guards the checks above: if the comparison reported any two occurrences as equal, they would
  // pass without proving anything.
  EXPECT_FALSE(ZELComCmp(first[1], first[2]));
  EXPECT_TRUE(ZELComCmp(first[1], p.occPart1));
  ReleaseAll(first);
  ReleaseAll(second);
}

TEST(OccurrenceTree, RootsAreListedPerReference) {
  Product p;
  // Opening a reference again makes another root occurrence instead of giving the first one back.
  // The table below expects both, in the order in which they were opened.
  ZELIPLMNavOccurrence* second = p.b.Open(p.root);
  ZELIPLMNavOccurrence* subRoot = p.b.Open(p.sub.reference);
  ZELRootOccurrenceMgr mgr;
  struct {
    const ZELIPLMNavReference* reference;
    std::vector<const ZELBaseUnknown*> roots;
  } cases[] = {{p.root, {p.rootOcc, second}}, {p.sub.reference, {subRoot}}, {p.part.reference, {}}};
  for (const auto& c : cases) {
    ZELOmxBaseVector roots;
    // A reference that is not open as a root is no error: for Part the call is expected to succeed
    // with an empty vector. Part does occur deeper in the trees, but only roots count here.
    EXPECT_EQ(mgr.GetRootOccList(c.reference, 7, roots), S_OK);
    // Stops the test on a size mismatch, because the loop below indexes the expected roots with
    // the vector's size.
    ASSERT_EQ(roots.Size(), static_cast<int>(c.roots.size())) << Name(c.reference);
    for (int i = 0; i < roots.Size(); ++i) EXPECT_TRUE(ZELComCmp(roots.At(i), c.roots[static_cast<std::size_t>(i)]));
  }
  ZELOmxBaseVector untouched;
  // Both refusals must leave the output vector as it was, so it is checked once after the two
  // calls.
  EXPECT_EQ(mgr.GetRootOccList(p.root, 3, untouched), E_INVALIDARG);
  EXPECT_EQ(mgr.GetRootOccList(nullptr, 7, untouched), E_INVALIDARG);
  EXPECT_EQ(untouched.Size(), 0);
}

TEST(OccurrenceTree, ListsTheOccurrencesOfInstancesAcrossTrees) {
  Product p;
  // With Sub open as a root of its own, each part instance occurs twice: below Root/Sub.1 and
  // directly below the separate Sub root.
  ZELIPLMNavOccurrence* subRoot = p.b.Open(p.sub.reference);
  auto services = ZELIOccurrenceServices3::Get();
  ASSERT_TRUE(!!services);

  ZELOmxBaseVector instances;
  ZELBaseUnknown* items[] = {p.part.instance, p.part2};
  instances._QuickAppend(items, 2);
  ZELOmxBaseVector all;
  EXPECT_EQ(services->ListOccurrencesOfInstances(all, nullptr, instances, 4), S_OK);
  // The result is grouped by instance in the order asked for, and within an instance by tree in
  // the order of opening. Two instances in two trees give four entries: Part.1 under Root, Part.1
  // under Sub, then the same pair for Part.2.
  ASSERT_EQ(all.Size(), 4);  // each part instance under Root and under the open Sub
  EXPECT_TRUE(ZELComCmp(all.At(0), p.occPart1));
  EXPECT_TRUE(ZELComCmp(all.At(1), p.b.Occurrence(subRoot, {p.part.instance})));
  EXPECT_TRUE(ZELComCmp(all.At(2), p.occPart2));
  EXPECT_TRUE(ZELComCmp(all.At(3), p.b.Occurrence(subRoot, {p.part2})));

  // Passing an occurrence instead of null limits the search to what lies below it, so only the two
  // occurrences in the separate Sub tree remain.
  ZELOmxBaseVector inSub;
  EXPECT_EQ(services->ListOccurrencesOfInstances(inSub, subRoot, instances, 4), S_OK);
  EXPECT_EQ(inSub.Size(), 2);
  ZELOmxBaseVector refused;
  EXPECT_EQ(services->ListOccurrencesOfInstances(refused, nullptr, instances, 5), E_INVALIDARG);
  EXPECT_EQ(refused.Size(), 0);
  // The fault stays on the instance once injected, so this step has to follow the full listings
  // above. The call still succeeds and simply leaves out the two occurrences of Part.1, which
  // takes the count from four to two.
  p.b.Inject(p.part.instance, ZELPLMFault::OccurrencesGiveNone);
  ZELOmxBaseVector withoutPart1;
  EXPECT_EQ(services->ListOccurrencesOfInstances(withoutPart1, nullptr, instances, 4), S_OK);
  ASSERT_EQ(withoutPart1.Size(), 2);  // only Part.2's, as if Part.1 had no occurrence
  EXPECT_TRUE(ZELComCmp(withoutPart1.At(0), p.occPart2));

  // A reference lists the instances that instantiate it, not those it aggregates.
  ZELListPtrZELIPLMNavInstance uses;
  p.part.reference->ListInstances(uses);
  EXPECT_EQ(Names(uses), "Part.1/Part.2");
  ReleaseAll(uses);
  p.root->ListInstances(uses);
  EXPECT_EQ(uses.Size(), 0);
}

TEST(OccurrenceTree, GrowsWhenTheStructureGrowsAndRefusesCycles) {
  Product p;
  // The instance is added after the root was opened, and the existing root occurrence must show
  // it. The new Drawing belongs to the shared Part reference, so it must appear under all three
  // part occurrences although it is added once.
  ZELIPLMNavInstance* part3 = p.b.Instance(p.sub.reference, p.part.reference);
  ASSERT_NE(part3, nullptr);
  p.b.Rep(p.part.reference, "Drawing");
  EXPECT_EQ(Tree(p.rootOcc),
            "Root(Sub.1(Part.1[PartRep.1/Drawing.1] Part.2[PartRep.1/Drawing.1] Part.3[PartRep.1/Drawing.1]))");
  // Part already lies below Root through Sub, so placing Root under Part would close a loop and
  // tree walks such as Tree would not end. The next line covers the shortest loop, a reference
  // placed under itself. The builder answers both with null.
  EXPECT_EQ(p.b.Instance(p.part.reference, p.root), nullptr);
  EXPECT_EQ(p.b.Instance(p.sub.reference, p.sub.reference), nullptr);
}

// ---------------------------------------------------------------------------
// Containment: owners, PLM components and reference objects

TEST(Containment, ClimbsFromTopologyToTheRootReference) {
  Product p;
  // The signs differ on purpose: "-" means that the object does not offer the interface, "." that
  // it does but the answer is null. Part has two instances, yet its expected owner is Part.1, so
  // climbing from a reference follows a single instance and cannot tell which occurrence was
  // meant. An occurrence offers none of these interfaces.
  struct {
    const ZELBaseUnknown* object;
    const char* owner;      // ZELIInstance::GetOwner ("-" when not offered)
    const char* component;  // GetPLMComponentOf ("-" when not linkable)
    const char* reference;  // ZELIPrdObject::GetReferenceObject ("-" when not a product object)
    const char* other;      // ZELIPrdObject::GetOtherReferenceObject
  } cases[] = {
      {p.face, "Pad", "PartRep", "-", "-"},
      {p.pad, "PartBody", "PartRep", "-", "-"},
      {p.body, "PartRep", "PartRep", "-", "-"},
      {p.rep.reference, "PartRep.1", "PartRep", "-", "-"},
      {p.rep.instance, "Part", "-", "Part", "PartRep"},
      {p.part.reference, "Part.1", "Part", "Part", "."},
      {p.part.instance, "Sub", "-", "Sub", "Part"},
      {p.sub.instance, "Root", "-", "Root", "Sub"},
      {p.root, ".", "Root", "Root", "."},
      {p.occPart1, "-", "-", "-", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Name(c.object));
    ZELIInstance_var owned(c.object);
    // The owner comes counted, and the temporary adopts it for the length of the expression, long
    // enough for Name to read the alias. Following this column from Face leads through Pad,
    // PartBody, PartRep and PartRep.1 to Part.
    EXPECT_EQ(!owned ? "-" : Name(ZELBaseUnknown_var::Adopt(owned->GetOwner())), c.owner);
    ZELILinkableObject_var link(c.object);
    EXPECT_EQ(
        !link ? "-" : Name(ZELIPLMComponent_var::Adopt(ZELPLMComponentInterfacesServices::GetPLMComponentOf(link))),
        c.component);
    ZELIPrdObject_var prd(c.object);
    EXPECT_EQ(!prd ? "-" : Name(ZELBaseUnknown_var::Adopt(prd->GetReferenceObject(IID_ZELIPLMNavReference))),
              c.reference);
    EXPECT_EQ(!prd ? "-" : Name(ZELBaseUnknown_var::Adopt(prd->GetOtherReferenceObject(CLSID_ZELBaseUnknown))),
              c.other);
  }
  // Objects inside a representation build the path down to themselves (a
  // proxy: down to what it stands for), below the path they are given.
  ZELIOmbProxy* proxy = p.b.Proxy(p.rep.reference, "Publication", p.face);
  ZELPathElement* toRep = p.b.PathTo(p.repOcc1);
  struct {
    const ZELBaseUnknown* object;
    const char* built;
  } paths[] = {
      {p.face, "Root/Sub.1/Part.1/PartRep.1/PartBody/Pad/Face"},
      {p.pad, "Root/Sub.1/Part.1/PartRep.1/PartBody/Pad"},
      {proxy, "Root/Sub.1/Part.1/PartRep.1/PartBody/Pad/Face"},
  };
  for (const auto& c : paths) {
    SCOPED_TRACE(Name(c.object));
    ZELIBuildPath_var build(c.object);
    ASSERT_TRUE(!!build);
    ZELPathElement* built = nullptr;
    // The path is read and released below, so the test must not go on after a failure.
    ASSERT_EQ(build->BuildPathFrom(toRep, built), S_OK);
    EXPECT_EQ(Elements(built), c.built);
    // A built path is handed over with its cursor on the leaf, ready for walking up or for adding
    // further children. The caller owns it and releases it.
    EXPECT_EQ(built->CursorPosition(), built->GetSize());
    built->Release();
  }

  // Product entities, and nothing inside a representation, answer ZELIPLMNavEntity.
  EXPECT_TRUE(!!ZELIPLMNavEntity_var(p.rep.reference));
  EXPECT_TRUE(!ZELIPLMNavEntity_var(p.body));
  EXPECT_TRUE(!ZELIPLMNavEntity_var(p.occPart1));
}

// ---------------------------------------------------------------------------
// Occurrence wrapper

// The built path of a wrapper, with each element marked by its kind:
// "o:" occurrence, "r:" representation occurrence, "-:" anything else.
std::string Built(const ZELPLMOccurrenceWrapper& w, const ZELPathElement* seed = nullptr) {
  // Has to start as null, since BuildPathElement refuses an output pointer that is already set.
  // The text for a failed call also shows whether a path was left behind, which a correct failure
  // must not do.
  ZELPathElement* path = nullptr;
  const HRESULT rc = w.BuildPathElement(seed, path);
  if (FAILED(rc)) return path ? "failed with a path" : "none";
  std::string text;
  for (int i = 1; i <= path->GetSize(); ++i) {
    ZELBaseUnknown* e = path->ElementAt(i);
    text += i > 1 ? "/" : "";
    text += !!ZELIPLMNavOccurrence_var(e) ? "o:" : !!ZELIPLMNavRepOccurrence_var(e) ? "r:" : "-:";
    text += Name(e);
  }
  // Appended to the text instead of checked apart, so each comparison of a built path also checks
  // the cursor.
  if (path->CursorPosition() != path->GetSize()) text += " (cursor not on the leaf)";
  path->Release();
  return text;
}

// A wrapper for a root occurrence succeeds with no instances, which gives an empty text. A wrapper
// without any content fails, and "failed" keeps the two from being confused.
std::string Instances(const ZELPLMOccurrenceWrapper& w) {
  ZELListValZELBaseUnknown_var list;
  if (FAILED(w.GetPathOfInstances(list))) return "failed";
  std::string text;
  for (int i = 1; i <= list.Size(); ++i) {
    if (i > 1) text += "/";
    text += Name(list[i]);
  }
  return text;
}

// The root comes counted and is adopted before its name is read. A wrapper without a root gives
// ".".
std::string Root(const ZELPLMOccurrenceWrapper& w) {
  auto root = ZELIPLMNavOccurrence_var::Adopt(w.GetRootOccurrence());
  return Name(root);
}

std::string Related(const ZELPLMOccurrenceWrapper& w) {
  auto related = ZELIPLMComponent_var::Adopt(w.GetRelatedReference());
  return Name(related);
}

TEST(OccurrenceWrapper, BuiltFromAnOccurrence) {
  Product p;
  ZELPLMOccurrenceWrapper w(p.occPart2);
  EXPECT_EQ(Instances(w), "Sub.1/Part.2");
  EXPECT_EQ(Root(w), "Root");
  EXPECT_EQ(Related(w), "Part");
  EXPECT_EQ(Built(w), "o:Root/o:Sub.1/o:Part.2");
  EXPECT_EQ(w.IsRepOccurrence(), 0);

  ZELBaseUnknown* occurrence = nullptr;
  EXPECT_EQ(w.GetPLMNavOccurrenceObject(IID_ZELIPLMNavOccurrence, reinterpret_cast<void**>(&occurrence)), S_OK);
  EXPECT_TRUE(ZELComCmp(occurrence, p.occPart2));
  if (occurrence) occurrence->Release();
  ZELBaseUnknown* rep = nullptr;
  // Asking for the wrong kind must fail and leave the output null, so that a caller cannot take an
  // occurrence for a representation occurrence.
  EXPECT_EQ(w.GetPLMNavRepOccurrenceObject(IID_ZELIPLMNavRepOccurrence, reinterpret_cast<void**>(&rep)), E_FAIL);
  EXPECT_EQ(rep, nullptr);

  // The instances and the built path differ in length by one: the root occurrence is an element of
  // the path but has no instance.
  ZELPLMOccurrenceWrapper root(p.rootOcc);
  EXPECT_EQ(Instances(root), "");
  EXPECT_EQ(Built(root), "o:Root");
}

TEST(OccurrenceWrapper, BuiltFromAnOccurrenceAndInstancesBelowIt) {
  Product p;
  // The wrapper keeps the instances it was given even if they lead nowhere. Part.1 is not directly
  // below Root, so the third row still lists "Part.1" but has no path and no related reference. In
  // the last row the walk already ends at PartRep.1, because a representation occurrence has no
  // occurrences below it. The root stays known in all four rows.
  struct {
    const char* what;
    std::vector<const ZELBaseUnknown*> below;
    const char* instances;
    const char* built;
    int isRep;
    const char* related;
  } cases[] = {
      {"down to an occurrence", {p.sub.instance, p.part2}, "Sub.1/Part.2", "o:Root/o:Sub.1/o:Part.2", 0, "Part"},
      {"down to a representation occurrence",
       {p.sub.instance, p.part.instance, p.rep.instance},
       "Sub.1/Part.1/PartRep.1",
       "o:Root/o:Sub.1/o:Part.1/r:PartRep.1",
       1,
       "PartRep"},
      {"an instance that is not below stands for nothing", {p.part.instance}, "Part.1", "none", 0, "."},
      {"nothing below a representation",
       {p.sub.instance, p.part.instance, p.rep.instance, p.part2},
       "Sub.1/Part.1/PartRep.1/Part.2",
       "none",
       0,
       "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZELListValZELBaseUnknown_var below;
    for (const ZELBaseUnknown* e : c.below) below.Append(ZELBaseUnknown_var(e));
    ZELPLMOccurrenceWrapper w(p.rootOcc, below);
    EXPECT_EQ(Instances(w), c.instances);
    EXPECT_EQ(Built(w), c.built);
    EXPECT_EQ(w.IsRepOccurrence(), c.isRep);
    EXPECT_EQ(Related(w), c.related);
    EXPECT_EQ(Root(w), "Root");
  }
}

TEST(OccurrenceWrapper, BuiltFromARepresentationOccurrence) {
  Product p;
  ZELPLMOccurrenceWrapper w(p.repOcc1);
  EXPECT_EQ(Instances(w), "Sub.1/Part.1/PartRep.1");
  EXPECT_EQ(Root(w), "Root");
  EXPECT_EQ(Related(w), "PartRep");
  EXPECT_EQ(Built(w), "o:Root/o:Sub.1/o:Part.1/r:PartRep.1");
  EXPECT_EQ(w.IsRepOccurrence(), 1);
  ZELBaseUnknown* rep = nullptr;
  EXPECT_EQ(w.GetPLMNavRepOccurrenceObject(IID_ZELIPLMNavRepOccurrence, reinterpret_cast<void**>(&rep)), S_OK);
  EXPECT_TRUE(ZELComCmp(rep, p.repOcc1));
  if (rep) rep->Release();
  // The opposite of the wrapper built from an occurrence: the call must fail here and not fall
  // back on Part.1, the occurrence that holds the representation.
  ZELBaseUnknown* occurrence = nullptr;
  EXPECT_EQ(w.GetPLMNavOccurrenceObject(IID_ZELIPLMNavOccurrence, reinterpret_cast<void**>(&occurrence)), E_FAIL);
}

TEST(OccurrenceWrapper, BuiltFromAPathElement) {
  Product p;
  // The wrapper gathers instances from the path, whether they appear themselves or through their
  // occurrences, and passes over the references between them. Reading ends at the first feature:
  // in the fourth row Part.1 stands after PartBody and is not counted. Occurrences need a root:
  // Root works as a plain reference because it is open, while in the last row Sub is not, so only
  // the instance list is left.
  struct {
    const char* what;
    std::vector<const ZELBaseUnknown*> elements;
    const char* instances;
    const char* built;
    const char* root;
  } cases[] = {
      {"a path of occurrences",
       {p.rootOcc, p.occSub, p.occPart1, p.repOcc1, p.body, p.pad, p.face},
       "Sub.1/Part.1/PartRep.1",
       "o:Root/o:Sub.1/o:Part.1/r:PartRep.1",
       "Root"},
      {"a path of PLM entities from a reference open as a root",
       {p.root, p.sub.instance, p.sub.reference, p.part2, p.part.reference, p.rep.instance, p.rep.reference, p.body},
       "Sub.1/Part.2/PartRep.1",
       "o:Root/o:Sub.1/o:Part.2/r:PartRep.1",
       "Root"},
      {"a completed path: occurrences, then entities",
       {p.rootOcc, p.occSub, p.part2, p.part.reference, p.rep.instance, p.rep.reference, p.body},
       "Sub.1/Part.2/PartRep.1",
       "o:Root/o:Sub.1/o:Part.2/r:PartRep.1",
       "Root"},
      {"a path that ends on a feature below an occurrence",
       {p.rootOcc, p.occSub, p.body, p.occPart1},
       "Sub.1",
       "o:Root/o:Sub.1",
       "Root"},
      {"a path that starts with an instance: instances only",
       {p.part.instance, p.part.reference, p.rep.instance, p.body},
       "Part.1/PartRep.1",
       "none",
       "."},
      {"a reference that is not open as a root",
       {p.sub.reference, p.part.instance, p.part.reference},
       "Part.1",
       "none",
       "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZELPathElement* path = p.b.Path(c.elements);
    // Puts the cursor on a known place away from the top. The last check of the loop then notices
    // if the constructor or a getter walked the caller's path without restoring it.
    path->InitToLeafElement();
    ZELPLMOccurrenceWrapper w(path);
    EXPECT_EQ(Instances(w), c.instances);
    EXPECT_EQ(Built(w), c.built);
    EXPECT_EQ(Root(w), c.root);
    EXPECT_EQ(path->CursorPosition(), path->GetSize()) << "the path was moved";
  }
}

TEST(OccurrenceWrapper, BuildPathElementAppendsTheSeedAndReportsFailures) {
  Product p;
  ZELPLMOccurrenceWrapper w(p.repOcc1);
  // The seed is the part of the path below the occurrence. Its elements are expected to follow in
  // the same order, and the seed itself must stay unchanged.
  ZELPathElement* seed = p.b.Path({p.body, p.pad, p.face});
  EXPECT_EQ(Built(w, seed), "o:Root/o:Sub.1/o:Part.1/r:PartRep.1/-:PartBody/-:Pad/-:Face");
  EXPECT_EQ(Elements(seed), "PartBody/Pad/Face");
  // The path is created directly, so Keep hands it to the builder, which releases it with the
  // rest. A seed without elements must give the same result as no seed.
  ZELPathElement* empty = p.b.Keep(new ZELPathElement());
  EXPECT_EQ(Built(w, empty), "o:Root/o:Sub.1/o:Part.1/r:PartRep.1");

  // An output pointer that is already set is refused and left alone. Overwriting it would lose the
  // path it held.
  ZELPathElement* set = seed;
  EXPECT_EQ(w.BuildPathElement(nullptr, set), E_INVALIDARG);
  EXPECT_EQ(set, seed);

  p.b.Inject(p.repOcc1, ZELPLMFault::BuildPathGivesNone);
  EXPECT_EQ(Built(w), "none");
  p.b.Inject(p.occPart2, ZELPLMFault::BuildPathGivesNone);
  EXPECT_EQ(Built(ZELPLMOccurrenceWrapper(p.occPart2)), "none");
  // The fault sits on Part.2 only, and its sibling under the same parent must still build its
  // path.
  EXPECT_EQ(Built(ZELPLMOccurrenceWrapper(p.occPart1)), "o:Root/o:Sub.1/o:Part.1");

  // The cast picks the constructor for a path element. The wrapper can also be built from other
  // pointer types, so a bare nullptr would be ambiguous.
  ZELPLMOccurrenceWrapper nothing(static_cast<const ZELPathElement*>(nullptr));
  ZELListValZELBaseUnknown_var list;
  EXPECT_EQ(nothing.GetPathOfInstances(list), E_FAIL);
  EXPECT_EQ(Built(nothing), "none");
}

// ---------------------------------------------------------------------------
// Merging a lower path under an upper one, the way the path services do it:
// find the junction walking the upper path up, drop what the junction stands
// for from the lower path, then prefix the upper path's elements above it.

std::string Merge(ZELPathElement* upper, ZELPathElement* lower) {
  // After this step and the next, the lower cursor stands on the second element. The removals
  // below rely on that position.
  lower->InitToTopElement();
  ZELBaseUnknown* top = lower->NextChildElement();
  // When the top is already in the upper path, the search leaves the upper cursor on it. The
  // prefix loop then meets that element first and adds it next to itself, which does nothing, so
  // it appears once in the result.
  if (!upper->FindElement(top)) {
    bool junction = false;
    upper->InitToLeafElement();
    // Walking up from the leaf finds the deepest element that stands for the top, so as much of
    // the upper path as possible is kept.
    while (ZELBaseUnknown* e = upper->NextFatherElement()) {
      ZELIPLMNavRepOccurrence_var rep(e);
      ZELIPLMNavOccurrence_var occ(e);
      if (!!rep) {
        auto ri = ZELIPLMNavRepInstance_var::Adopt(rep->GetRepInstance());
        junction = ZELComCmp(ri, top);
        if (junction) {
          // Removing the top, which lies above the cursor, keeps the cursor on its element, the
          // reference. The next call gives that reference and removes it. With
          // Part.1/Part/PartRep.1 the cursor starts on Part; Part.1 goes, then Part, and PartRep.1
          // becomes the top.
          lower->RemoveElement(top);
          lower->RemoveElement(lower->NextChildElement());
        }
      } else if (!!occ) {
        auto instance = ZELIPLMNavInstance_var::Adopt(occ->GetInstance());
        auto reference = ZELIPLMNavReference_var::Adopt(occ->GetReference());
        // The instance is null for the root occurrence and is tested first. The reference is
        // compared only when the instance does not match, because a lower path that starts with
        // the instance has two elements to drop and one that starts with the reference has just
        // one.
        if (instance && ZELComCmp(instance, top)) {
          junction = true;
          lower->RemoveElement(top);
          lower->RemoveElement(lower->NextChildElement());
        } else if (ZELComCmp(reference, top)) {
          junction = true;
          lower->RemoveElement(top);
        }
      }
      if (junction) {
        // The walk up has already moved past the junction, so one step down puts the cursor back
        // on it and the prefix loop starts with the junction itself. This also works at the top:
        // the cursor is then 0, and the step gives null but moves it to 1.
        upper->NextChildElement();
        break;
      }
    }
    if (!junction) return "no junction";
  }
  // The removals may have left the cursor lower down. From the top, each addition goes above the
  // last one and becomes the new cursor position, so the upper elements, taken from the junction
  // upwards, end in top-down order.
  lower->InitToTopElement();
  while (ZELBaseUnknown* e = upper->NextFatherElement()) lower->AddFatherElement(e, nullptr);
  std::string text;
  // The cursor already stands on the top if something was prefixed, but resetting it keeps the
  // reading independent of the loop above.
  lower->InitToTopElement();
  while (ZELBaseUnknown* e = lower->NextChildElement()) {
    text += text.empty() ? "" : "/";
    text += !!ZELIPLMNavOccurrence_var(e) || !!ZELIPLMNavRepOccurrence_var(e) ? "o:" : "-:";
    text += Name(e);
  }
  return text;
}

TEST(PathElementJunction, MergesLowerPathsUnderTheOccurrenceThatStandsForTheirTop) {
  Product p;
  ZELPathElement* toPart1 = p.b.PathTo(p.occPart1);
  ZELPathElement* toRep = p.b.PathTo(p.repOcc1);
  ZELPathElement* toRoot = p.b.PathTo(p.rootOcc);
  // The last row shows that sharing a reference is not enough. The upper path runs through the
  // occurrence of Part.1, whose reference is Part, but the lower path starts with the instance
  // Part.2. Neither the instance nor the reference of any upper element equals it, so nothing is
  // merged.
  struct {
    const char* what;
    ZELPathElement* upper;
    std::vector<const ZELBaseUnknown*> lower;
    const char* merged;
  } cases[] = {
      {"an instance and its reference give way to the occurrence of the instance",
       toPart1,
       {p.part.instance, p.part.reference, p.rep.instance, p.rep.reference, p.body},
       "o:Root/o:Sub.1/o:Part.1/-:PartRep.1/-:PartRep/-:PartBody"},
      {"a reference gives way to the occurrence standing for it",
       toPart1,
       {p.part.reference, p.rep.instance, p.rep.reference, p.body},
       "o:Root/o:Sub.1/o:Part.1/-:PartRep.1/-:PartRep/-:PartBody"},
      {"a representation instance and its reference give way to the representation occurrence",
       toRep,
       {p.rep.instance, p.rep.reference, p.body, p.face},
       "o:Root/o:Sub.1/o:Part.1/o:PartRep.1/-:PartBody/-:Face"},
      {"a lower path that starts with an element of the upper path keeps it once",
       toPart1,
       {p.occPart1, p.repOcc1, p.body},
       "o:Root/o:Sub.1/o:Part.1/o:PartRep.1/-:PartBody"},
      {"a junction at the top of the upper path",
       toRoot,
       {p.root, p.sub.instance, p.sub.reference},
       "o:Root/-:Sub.1/-:Sub"},
      {"no junction", toRep, {p.part2, p.part.reference}, "no junction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Merge moves the cursor of the upper path and changes the lower one. The upper paths are
    // shared between rows, so each row works on copies, which it owns and releases.
    ZELPathElement* upper = c.upper->Clone();
    ZELPathElement* lower = p.b.Path(c.lower)->Clone();
    EXPECT_EQ(Merge(upper, lower), c.merged);
    upper->Release();
    lower->Release();
  }
}

// ---------------------------------------------------------------------------
// Comparing topological handles through behaviours

TEST(TopologyBehaviours, ResolveHandlesToTheirOriginalCell) {
  Product p;
  ZELISpecObject* fillet = p.b.Feature(p.rep.reference, "Fillet", p.body);
  // Three relations to one face are needed: a second handle on the same cell, the image the cell
  // gets under a later feature, and an unrelated face of the same pad.
  ZELIBRepAccess* again = p.b.Handle(p.face);
  ZELIBRepAccess* image = p.b.Image(fillet, p.face, "FilletFace");
  ZELIBRepAccess* other = p.b.Face(p.pad, "OtherFace");

  ZELIOmbFunction_var function(ZELMmrContractFactoryServices::CreateDynamicContract(0));
  ASSERT_TRUE(!!function);
  EXPECT_TRUE(!ZELBaseUnknown_var(ZELMmrContractFactoryServices::CreateDynamicContract(1)));
  ZELIOmbFunctionCallFactory* factory = nullptr;
  ASSERT_EQ(
      ZELInstantiateComponent("DelegateFactory", IID_ZELIOmbFunctionCallFactory, reinterpret_cast<void**>(&factory)),
      S_OK);
  ASSERT_NE(factory, nullptr);
  // Uses EXPECT and not ASSERT, because a fatal GoogleTest assertion returns without a value and
  // this lambda returns the call object.
  auto call = [&](const ZELIBRepAccess* handle) {
    ZELIOmbFunctionCall_var c;
    ZELILinkableObject_var link;
    EXPECT_EQ(factory->CreateFunctionCall(handle, function, c, link), S_OK);
    return c;
  };

  // The second row is the reason for comparing through behaviours. IsSameAs tells a face from its
  // image under the fillet, but the function calls created for the two compare as equal, since
  // both resolve to the original cell. The third row shows that different cells still stay apart.
  struct {
    const char* what;
    const ZELIBRepAccess* a;
    const ZELIBRepAccess* b;
    int sameAs;
    int sameCall;
  } cases[] = {
      {"two handles on one cell", p.face, again, 1, 1},
      {"a cell and its image under a later feature", p.face, image, 0, 1},
      {"two cells", p.face, other, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a->IsSameAs(c.b), c.sameAs);
    EXPECT_EQ(ZELComCmp(call(c.b), call(c.a)), c.sameCall);
  }

  // PartBody is a feature and not a topological handle, so the factory must fail and leave the
  // output null.
  ZELIOmbFunctionCall_var none;
  EXPECT_EQ(factory->CreateFunctionCall(p.body, function, none, ZELILinkableObject_var()), E_FAIL);
  EXPECT_TRUE(!none);
  factory->Release();

  // The image belongs to the feature that made it, Fillet, and not to Pad, which owns the original
  // face.
  auto owner = ZELBaseUnknown_var::Adopt(image->GetOwnerObject());
  EXPECT_TRUE(ZELComCmp(owner, fillet));
}

// ---------------------------------------------------------------------------
// PLM identifiers

TEST(PLMIdentifiers, ComeSimpleCompositeEmptyOrNotAtAll) {
  Product p;
  p.b.SetPhysicalId(p.part.instance, "0123456789ABCDEF0123456789ABCDEF");
  p.b.SetCompositeId(p.part2, {"AA", "BB"});
  p.b.SetEmptyIdentifier(p.sub.instance);
  p.b.RemoveIdentifier(p.sub.reference);
  // Four states have to be told apart: one part, several parts, an identifier object without
  // parts, and no identifier object at all. The last two both give size 0 and differ only in the
  // pointer that GetPLMIdentifier returns.
  struct {
    const ZELBaseUnknown* component;
    bool identificator;
    int size;
    int simple;
    const char* physicalId;
  } cases[] = {
      {p.part.instance, true, 1, 1, "0123456789ABCDEF0123456789ABCDEF"},
      {p.part2, true, 2, 0, ""},
      {p.sub.instance, true, 0, 0, ""},
      {p.sub.reference, false, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Name(c.component));
    ZELIPLMComponent_var component(c.component);
    ASSERT_TRUE(!!component);
    ZELIAdpPLMIdentificator* adp = component->GetPLMIdentifier();
    ASSERT_EQ(adp != nullptr, c.identificator);
    ZELPLMID id;
    // Called with null as well, for the component without an identifier. The id is then expected
    // to keep size 0, so callers need no test of their own before the conversion.
    ZELPLMID::GetPLMIDFromAdpIdentificator(adp, id);
    if (adp) adp->Release();
    EXPECT_EQ(id.Size(), c.size);
    ZELPLMID_Simple simple;
    // IsSimple both answers the question and fills its argument. For the composite identifier AA,
    // BB it gives 0, and no physical id may appear in the output.
    EXPECT_EQ(id.IsSimple(simple), c.simple);
    EXPECT_EQ(simple.GetPhysicalIdAsString().str(), c.physicalId);
  }
  // Generated ids are 32 hexadecimal digits, one per component.
  EXPECT_EQ(p.b.PhysicalId(p.root).size(), 32u);
  EXPECT_NE(p.b.PhysicalId(p.root), p.b.PhysicalId(p.rep.reference));
}

// ---------------------------------------------------------------------------
// Ledger balance

TEST(ProductLedger, ReleasingTheBuilderFreesTheWholeProduct) {
  // Both baselines are taken before anything is created. The live count is compared as a
  // difference from here, so components that other tests or static objects keep alive do not
  // matter.
  const std::size_t live = ZELHostLedger::LiveComponents();
  const auto before = ZELHostLedger::Snapshot();
  // Declared outside the block so that these two pointers outlast the product, which is destroyed
  // at the closing brace.
  ZELIPLMNavOccurrence* keptOccurrence = nullptr;
  ZELOmbObjectInContext* keptCoic = nullptr;
  {
    Product p;
    ZELISpecObject* weld = p.b.WeldElement(p.rep.reference, "Weld", p.body);
    ZELIOmbProxy* proxy = p.b.Proxy(p.rep.reference, "Publication", p.face, p.body);
    p.b.Image(weld, p.face, "WeldFace");
    p.b.Open(p.sub.reference);
    ZELOmbObjectInContext* coic = p.b.ObjectInContext({p.sub.instance, p.part.instance}, p.rep.instance, p.face);
    p.b.Descriptor(coic);
    p.b.Path({p.rootOcc, p.occSub, p.occPart1, p.repOcc1, p.body, p.pad, p.face});
    EXPECT_GT(ZELHostLedger::LiveComponents(), live);

    // Navigation hands out counted objects; once released, nothing is left over.
    ZELPathElement* seed = p.b.Path({p.body});
    // Taken after the seed path was made, because the builder holds that path until the end of the
    // outer block. An earlier snapshot would count it as something left over.
    const auto built = ZELHostLedger::Snapshot();
    {
      EXPECT_FALSE(Tree(p.rootOcc).empty());
      ZELPLMOccurrenceWrapper w(p.repOcc1);
      EXPECT_NE(Built(w, seed), "none");
      ZELIBuildPath_var build(proxy);
      ZELPathElement* fromProxy = nullptr;
      ASSERT_EQ(build->BuildPathFrom(nullptr, fromProxy), S_OK);
      EXPECT_EQ(Elements(fromProxy), "PartBody/Pad/Face");
      fromProxy->Release();
      ZELIPLMComponent_var component(p.part.instance);
      ZELIAdpPLMIdentificator* adp = component->GetPLMIdentifier();
      ZELPLMID id;
      ZELPLMID::GetPLMIDFromAdpIdentificator(adp, id);
      adp->Release();
      ZELListPtrZELIPLMComponent components;
      coic->ListPathComponents(components);
      ReleaseAll(components);
      auto target = ZELBaseUnknown_var::Adopt(coic->GetTargetObject(CLSID_ZELBaseUnknown));
      auto context = ZELIPLMComponent_var::Adopt(coic->GetContextComponent());
      // The object in context was given only Sub.1 and Part.1, so its context is the reference
      // that aggregates the first of them, Root.
      EXPECT_TRUE(ZELComCmp(context, p.root));
      ZELIOmbFunction_var function(ZELMmrContractFactoryServices::CreateDynamicContract(0));
      ZELIOmbFunctionCallFactory_var factory;
      ZELBaseUnknown* raw = nullptr;
      ZELInstantiateComponent("DelegateFactory", IID_ZELIOmbFunctionCallFactory, reinterpret_cast<void**>(&raw));
      // The factory arrives as a counted raw pointer. Adopting it lets the smart pointer give the
      // count back at the end of the inner block, before the snapshots are compared.
      factory = ZELIOmbFunctionCallFactory_var::Adopt(static_cast<ZELIOmbFunctionCallFactory*>(raw));
      ZELIOmbFunctionCall_var call;
      factory->CreateFunctionCall(p.face, function, call, ZELILinkableObject_var());
    }
    // Compared after the inner block has closed, when its smart pointers, the wrapper and the call
    // object have given back their counts. Difference names what remains if the snapshots do not
    // match.
    EXPECT_TRUE(ZELHostLedger::Snapshot() == built) << ZELHostLedger::Difference(built, ZELHostLedger::Snapshot());

    // Objects held beyond the builder survive it, and stay safe to use.
    keptOccurrence = p.occPart1;
    // The count must be raised while the builder still lives; after the block the pointer would
    // refer to a destroyed object.
    keptOccurrence->AddRef();
    keptCoic = coic;
    keptCoic->AddRef();
  }
  ASSERT_GT(ZELHostLedger::LiveComponents(), live);
  auto reference = ZELIPLMNavReference_var::Adopt(keptOccurrence->GetReference());
  EXPECT_EQ(Name(reference), "Part");
  EXPECT_EQ(Instances(ZELPLMOccurrenceWrapper(keptOccurrence)), "Part.1");  // its father is gone
  // While the builder lived, this occurrence gave the path Root, Sub.1, Part.1. Now it is the top
  // of what is left, so the wrapper must stop there and not follow a link to a destroyed father.
  EXPECT_EQ(Built(ZELPLMOccurrenceWrapper(keptOccurrence)), "o:Part.1");
  auto target = ZELBaseUnknown_var::Adopt(keptCoic->GetTargetObject(CLSID_ZELBaseUnknown));
  EXPECT_EQ(Name(target), "Face");
  // These two variables still hold counts of their own and would last until the end of the test.
  // They are cleared first, as otherwise the live count below would stay above its baseline.
  target = nullptr;
  reference = nullptr;
  keptOccurrence->Release();
  keptCoic->Release();

  // The count shows that no component is left, while the snapshot comparison covers the ledger as
  // a whole and can say what differs.
  EXPECT_EQ(ZELHostLedger::LiveComponents(), live);
  EXPECT_TRUE(ZELHostLedger::Snapshot() == before) << ZELHostLedger::Difference(before, ZELHostLedger::Snapshot());
}

}  // namespace
