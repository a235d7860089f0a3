#include "sim/simulator.h"

namespace fenlio::sim {

// PLACEHOLDER: replaced by the real service.
void installPictures(Simulator&) {}

}  // namespace fenlio::sim
