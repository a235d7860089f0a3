#include "sim/simulator.h"

namespace fenlio::sim {

// PLACEHOLDER: replaced by the real service.
void installShops(Simulator&) {}

}  // namespace fenlio::sim
