// Small products of the PLM stand-in for the tests of the path services and
// the unified path, and the checks those tests share:
//   - PathTest<Product>: builds the product after a ledger snapshot and, once
//     the test and the product are gone, requires the ledger to be back where
//     it was: whatever the code under test took, it released (a leaked
//     reference keeps an object alive, an extra release frees it under the
//     builder's feet).
//   - LedgerBalance (ZELMatLedgerBalance.h): the same check around one call,
//     with the product alive, so a table can check every row on its own.
//   - SameObjects: compares results by identity (ZELComCmp), printing aliases
//     when they differ.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ZELHostLedger.h"
#include "ZELMatLedgerBalance.h"
#include "ZELPLMNavigation.h"
#include "ZELProductBuilder.h"

namespace pathtest {

using Objects = std::vector<const ZELBaseUnknown*>;

// The alias of an object, "null" for none, "?" for an object without alias.
inline std::string Name(const ZELBaseUnknown* object) {
  if (!object) return "null";
  const ZELIAlias_var alias(object);
  return alias == NULL_var ? "?" : alias->GetAliasText().str();
}

inline std::string Names(const Objects& objects) {
  std::string text = "[";
  for (std::size_t i = 0; i < objects.size(); ++i) text += (i ? ", " : "") + Name(objects[i]);
  return text + "]";
}

// The elements of a path, top down, without moving its cursor.
inline Objects ElementsOf(const ZELPathElement* path) {
  Objects objects;
  if (!path) return objects;
  for (int i = 1; i <= path->GetSize(); ++i) objects.push_back(path->ElementAt(i));
  return objects;
}

template <class L>
Objects EntriesOf(const L& list) {
  Objects objects;
  for (int i = 1; i <= list.Size(); ++i) objects.push_back(list[i]);
  return objects;
}

inline testing::AssertionResult SameObjects(const Objects& actual, const Objects& expected) {
  bool same = actual.size() == expected.size();
  for (std::size_t i = 0; same && i < actual.size(); ++i) same = ZELComCmp(actual[i], expected[i]) != 0;
  if (same) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "got " << Names(actual) << ", expected " << Names(expected);
}

using zelmat::test::LedgerBalance;

// A bike, small enough to read, with every shape the path services meet:
//
//   Bike (root, open)
//   ├─ Frame.1 ─┐
//   └─ Frame.2 ─┴─ Frame ─┬─ Bracket.1 ─ Bracket ── BracketRep.1 ─ BracketRep
//                         │                          PartBody
//                         │                           └─ Pad.1
//                         │                               └─ Face.1 (topological handle)
//                         └─ FrameRep.1 ─ FrameRep
//
// Frame is used twice, so Frame, Bracket and the representations have two
// occurrences each. Occurrence aliases name their place ("o:Frame.2/Bracket.1")
// so failure messages tell them apart.
struct Bike {
  Bike() {
    bike = b.Reference("Bike");
    frame = b.Reference("Frame");
    frame1 = b.Instance(bike, frame, "Frame.1");
    frame2 = b.Instance(bike, frame, "Frame.2");
    auto bracketPart = b.Part(frame, "Bracket");
    bracket = bracketPart.reference;
    bracket1 = bracketPart.instance;
    auto frameRepresentation = b.Rep(frame, "FrameRep");
    frameRep = frameRepresentation.reference;
    frameRep1 = frameRepresentation.instance;
    auto bracketRepresentation = b.Rep(bracket, "BracketRep");
    bracketRep = bracketRepresentation.reference;
    bracketRep1 = bracketRepresentation.instance;
    b.SetAttribute(bracketRep, "V_discipline", "Design");
    body = b.Feature(bracketRep, "PartBody");
    pad = b.Feature(bracketRep, "Pad.1", body);
    face = b.Face(pad, "Face.1");

    root = b.Open(bike);
    frameOcc1 = b.Occurrence(root, {frame1});
    frameOcc2 = b.Occurrence(root, {frame2});
    bracketOcc1 = b.Occurrence(root, {frame1, bracket1});
    bracketOcc2 = b.Occurrence(root, {frame2, bracket1});
    frameRepOcc1 = b.RepOccurrence(frameOcc1, frameRep1);
    frameRepOcc2 = b.RepOccurrence(frameOcc2, frameRep1);
    bracketRepOcc1 = b.RepOccurrence(bracketOcc1, bracketRep1);
    bracketRepOcc2 = b.RepOccurrence(bracketOcc2, bracketRep1);
    b.SetAlias(root, "o:Bike");
    b.SetAlias(frameOcc1, "o:Frame.1");
    b.SetAlias(frameOcc2, "o:Frame.2");
    b.SetAlias(bracketOcc1, "o:Frame.1/Bracket.1");
    b.SetAlias(bracketOcc2, "o:Frame.2/Bracket.1");
    b.SetAlias(frameRepOcc1, "o:Frame.1/FrameRep.1");
    b.SetAlias(frameRepOcc2, "o:Frame.2/FrameRep.1");
    b.SetAlias(bracketRepOcc1, "o:Frame.1/Bracket.1/BracketRep.1");
    b.SetAlias(bracketRepOcc2, "o:Frame.2/Bracket.1/BracketRep.1");

    // The picked face, as the host's selection gives it.
    facePath = b.Path({root, frameOcc1, bracketOcc1, bracketRepOcc1, pad, face});
    faceCoic = b.ObjectInContext({frame1, bracket1}, bracketRep1, face);
  }

  ZELProductBuilder b;
  ZELIPLMNavReference* bike;
  ZELIPLMNavReference* frame;
  ZELIPLMNavReference* bracket;
  ZELIPLMNavInstance* frame1;
  ZELIPLMNavInstance* frame2;
  ZELIPLMNavInstance* bracket1;
  ZELIPLMNavRepReference* frameRep;
  ZELIPLMNavRepInstance* frameRep1;
  ZELIPLMNavRepReference* bracketRep;
  ZELIPLMNavRepInstance* bracketRep1;
  ZELISpecObject* body;
  ZELISpecObject* pad;
  ZELIBRepAccess* face;
  ZELIPLMNavOccurrence* root;
  ZELIPLMNavOccurrence* frameOcc1;
  ZELIPLMNavOccurrence* frameOcc2;
  ZELIPLMNavOccurrence* bracketOcc1;
  ZELIPLMNavOccurrence* bracketOcc2;
  ZELIPLMNavRepOccurrence* frameRepOcc1;
  ZELIPLMNavRepOccurrence* frameRepOcc2;
  ZELIPLMNavRepOccurrence* bracketRepOcc1;
  ZELIPLMNavRepOccurrence* bracketRepOcc2;
  ZELPathElement* facePath;
  ZELOmbObjectInContext* faceCoic;
};

// Builds the product after a ledger snapshot and checks the ledger once the
// test and the product are gone.
template <class Product>
class PathTest : public testing::Test {
 protected:
  void SetUp() override {
    _balance.emplace();
    _product.emplace();
  }
  void TearDown() override {
    ZELOmbObjectInContext::InjectCreationFailures(0);
    _product.reset();
    _balance.reset();
  }

  Product& P() { return *_product; }
  ZELProductBuilder& B() { return _product->b; }

 private:
  std::optional<LedgerBalance> _balance;
  std::optional<Product> _product;
};

}  // namespace pathtest
