// A separate module using the installed toolbox through its one header: a
// trace stream, a frame on a code point with a performance tracker on the
// immediate topic, and the core result types.
#include <iostream>
#include <sstream>

#include "ZELMatToolBox.h"

int main() {
  ZELMatErrorMonad<int> answer = 41;
  auto next = answer.map([](int v) { return v + 1; });
  mat_cache::info << "not written: no channel is switched on" << std::endl;

  std::ostringstream records;
  {
    ZELMatPerformanceTracker tracker(&records);
    tracker.subscribeTo(mat::frame::getImmediateTopic());
    static ZELMatCodePoint here("consumer.cpp", 20, "main");
    ZELMatFrame frame(here);
  }
  const bool tracked = records.str().find("\"type\":\"ZELMatFramePerformanceStatistic\"") != std::string::npos;
  if (next.isValue() && next.value() == 42 && tracked) std::cout << "consumer ok\n";
  return 0;
}
