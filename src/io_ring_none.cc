// Builds without io_uring have no ring: every script is read plainly.
#include "io_ring.h"

std::unique_ptr<IoRing> make_io_ring() { return nullptr; }
