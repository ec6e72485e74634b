#pragma once
// What the training tests share.
#include "training/run.h"

namespace training_test {

// A platform of 100 samples/s, x −200…200 mm, y −150…150 mm.
inline training::Setup Plate() {
  training::Setup s;
  s.rate_hz = 100;
  s.Xmin = -200;
  s.Xmax = 200;
  s.Ymin = -150;
  s.Ymax = 150;
  return s;
}

}  // namespace training_test
