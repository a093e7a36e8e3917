// LedgerBalance: checks that a piece of test code gives back every host
// reference it takes. It snapshots the stand-in's ledger (every live
// component and weak reference with its count) when it is made and, when it
// goes out of scope, expects the ledger to be as it was, naming what changed.
//
//   {
//     zelmat::test::LedgerBalance balance("dumping the wheel");
//     out << FLPMDump<ZELIPLMNavInstance>(wheel);
//   }  // a reference kept or dropped by the dump fails the test here
//
// A fixture keeps one in a std::optional, made in SetUp and reset in
// TearDown after the fixture's own objects are released.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "ZELHostLedger.h"

namespace zelmat::test {

class LedgerBalance {
 public:
  explicit LedgerBalance(std::string what = {}) : _what(std::move(what)), _before(ZELHostLedger::Snapshot()) {}
  ~LedgerBalance() {
    const auto after = ZELHostLedger::Snapshot();
    EXPECT_TRUE(after == _before) << _what << (_what.empty() ? "" : "\n") << ZELHostLedger::Difference(_before, after);
  }
  LedgerBalance(const LedgerBalance&) = delete;
  LedgerBalance& operator=(const LedgerBalance&) = delete;

 private:
  std::string _what;
  ZELHostLedger::Map _before;
};

}  // namespace zelmat::test
