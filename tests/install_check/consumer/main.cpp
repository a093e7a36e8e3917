// A separate module using the installed toolbox through its one header: a
// trace stream, a scope marked with ZELMAT_FRAME() and a performance tracker
// on the immediate topic, and the core result types.
#include <iostream>
#include <sstream>
#include <string>

#include "ZELMatToolBox.h"

int main() {
  ZELMatErrorMonad<int> answer = 41;
  auto next = answer.map([](int v) { return v + 1; });
  mat_cache::info << "not written: no channel is switched on" << std::endl;

  std::ostringstream records;
  {
    ZELMatPerformanceTracker tracker(&records);
    tracker.subscribeTo(mat::frame::getImmediateTopic());
    ZELMAT_FRAME();
  }
  const std::string text = records.str();
  const bool tracked = text.find("\"type\":\"ZELMatFramePerformanceStatistic\"") != std::string::npos &&
                       text.find("\"function_name\":\"main\",\"file_name\":\"" __FILE__ "\"") != std::string::npos;
  if (next.isValue() && next.value() == 42 && tracked) std::cout << "consumer ok\n";
  return 0;
}
