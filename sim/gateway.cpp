#include "sim/simulator.h"

namespace fenlio::sim {

// PLACEHOLDER: replaced by the real service.
void installGateway(Simulator&) {}

}  // namespace fenlio::sim
