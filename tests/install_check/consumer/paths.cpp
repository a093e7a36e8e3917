// A separate module using the installed toolbox with the stand-in's product
// builder: the unified path of a face on the sample bicycle.
#include <iostream>
#include <sstream>

#include "ZELMatToolBox.h"
#include "ZELSampleBicycle.h"

int main() {
  ZELSampleBicycle bike;
  ZELPathElement* picked = bike.b.PathTo(bike.shaftRepOcc, {bike.pad, bike.face});  // held by the builder
  const auto parsed = ZELMatUnifiedPath::Parse(*picked);
  if (!parsed.isValue()) return 1;
  std::ostringstream printed;
  printed << parsed.value();
  if (printed.str().rfind("Alias=Bike->", 0) == 0) std::cout << "paths ok\n";
  return 0;
}
