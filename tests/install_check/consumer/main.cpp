// A separate module using the installed toolbox.
#include <iostream>
#include <sstream>

#include "WallTimePoint.h"
#include "ZELMatErrorMonad.h"
#include "ZELMatId.h"

int main() {
  ZELMatErrorMonad<int> answer = 41;
  auto next = answer.map([](int v) { return v + 1; });
  std::ostringstream when;
  when << mat::clock::WallTimePoint(0);
  if (next.isValue() && next.value() == 42 && when.str().size() == 19 &&
      ZELMatId<mat::FrameDescriptor>::generate().value() == 0)
    std::cout << "consumer ok\n";
  return 0;
}
