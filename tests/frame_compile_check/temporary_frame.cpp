// A temporary frame, which measures nothing: the compiler must warn.
#include "ZELMatCodePoint.h"
#include "ZELMatFrame.h"

void measuredWork() {
  static ZELMatCodePoint here(__FILE__, __LINE__, __func__);
  ZELMatFrame{here};
}
