#include "sim/simulator.h"

namespace fenlio::sim {

// PLACEHOLDER: replaced by the real service.
void installCredentialService(Simulator&) {}

}  // namespace fenlio::sim
