// zelmat-demo: a short tour of what ZELMatToolBox offers a materials module.
#include <iostream>

int main() {
  std::cout << "ZELMatToolBox: trace channels, frame instrumentation with a performance tracker,\n"
               "PLM path services and object diagnostics. The full tour is on its way.\n";
  return 0;
}
