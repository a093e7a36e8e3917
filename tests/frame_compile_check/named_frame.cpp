// A frame named for its scope: measures the work after it.
#include "ZELMatCodePoint.h"
#include "ZELMatFrame.h"

void measuredWork() {
  static ZELMatCodePoint here(__FILE__, __LINE__, __func__);
  ZELMatFrame frame(here);
}
