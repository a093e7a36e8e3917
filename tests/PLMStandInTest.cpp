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
  if (!object) return ".";
  ZELIAlias_var alias(object);
  return !alias ? "?" : alias->GetAliasText().str();
}

// The aliases of a path's elements, top down, joined by "/".
std::string Elements(const ZELPathElement* path) {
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

template <class L>
void ReleaseAll(L& list) {
  for (int i = 1; i <= list.Size(); ++i)
    if (list[i]) list[i]->Release();
  list.RemoveAll();
}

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
  LetterPaths() {
    for (char c = 'A'; c <= 'H'; ++c) _objects[c] = _builder.Reference(std::string(1, c));
  }
  ZELPathElement* Make(const std::string& letters) {
    std::vector<const ZELBaseUnknown*> elements;
    for (char c : letters) elements.push_back(_objects.at(c));
    return _builder.Path(elements);
  }
  std::string Run(ZELPathElement* path, const std::string& script) {
    std::istringstream steps(script);
    std::string step, record;
    while (steps >> step) {
      const ZELBaseUnknown* x = step.size() > 1 ? _objects.at(step[1]) : nullptr;
      switch (step[0]) {
        case 'T': path->InitToTopElement(); break;
        case 'L': path->InitToLeafElement(); break;
        case 'c': record += Name(path->NextChildElement()); break;
        case 'f': record += Name(path->NextFatherElement()); break;
        case '?': record += std::to_string(path->FindElement(x)); break;
        case '>': record += Code(path->AddChildElement(x, nullptr)); break;
        case '<': record += Code(path->AddFatherElement(x, nullptr)); break;
        case '-': record += Code(path->RemoveElement(x)); break;
        default: ADD_FAILURE() << "bad step " << step;
      }
    }
    return record;
  }
  static std::string Code(HRESULT rc) {
    return rc == S_OK ? "+" : rc == S_FALSE ? "=" : rc == E_FAIL ? "!" : rc == E_INVALIDARG ? "#" : "?";
  }
  const ZELBaseUnknown* Object(char c) const { return _objects.at(c); }
  ZELProductBuilder& Builder() { return _builder; }

 private:
  ZELProductBuilder _builder;
  std::map<char, const ZELBaseUnknown*> _objects;
};

struct CursorCase {
  const char* what;
  const char* initial;
  const char* script;
  const char* record;    // what the steps gave
  const char* elements;  // the path afterwards, top down
  int cursor;            // the cursor afterwards (0 .. n+1)
};

void PrintTo(const CursorCase& c, std::ostream* os) { *os << c.what; }

class PathElementCursor : public ::testing::TestWithParam<CursorCase> {};

TEST_P(PathElementCursor, FollowsTheDocumentedRules) {
  const CursorCase& c = GetParam();
  LetterPaths letters;
  ZELPathElement* path = letters.Make(c.initial);
  EXPECT_EQ(letters.Run(path, c.script), c.record);
  EXPECT_EQ(Elements(path), c.elements);
  EXPECT_EQ(path->CursorPosition(), c.cursor);
  const std::string elements = c.elements;
  EXPECT_EQ(path->GetSize(), elements.empty() ? 0 : 1 + static_cast<int>(std::count(elements.begin(), elements.end(), '/')));
}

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
    {"adding the element under the cursor next to itself does nothing", "ABC", "T <A >A c", "==A",
     "A/B/C", 2},
    {"remove above the cursor keeps the cursor on its element", "ABC", "T c -A c", "A+B", "B/C", 2},
    {"remove under the cursor moves it to the next child", "ABC", "T c -B c", "A+C", "A/C", 3},
    {"remove of the leaf under the cursor leaves it past the leaf", "ABC", "L -C f f", "+.B", "A/B", 1},
    {"remove below the cursor leaves it", "ABC", "T -C c", "+A", "A/B", 2},
    {"remove of an absent object fails", "ABC", "-D", "!", "A/B/C", 1},
};

INSTANTIATE_TEST_SUITE_P(Table, PathElementCursor, ::testing::ValuesIn(kCursorCases),
                         [](const ::testing::TestParamInfo<CursorCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
