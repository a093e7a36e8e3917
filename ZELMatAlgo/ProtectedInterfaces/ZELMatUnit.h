// ZELMatUnit: the value of a result that carries no payload.
//
//   ZELMatErrorMonad<ZELMatUnit> done = ZELMatUnit{};
#pragma once

struct ZELMatUnit {
  friend bool operator==(ZELMatUnit, ZELMatUnit) { return true; }
};
