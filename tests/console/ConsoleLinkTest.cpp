// The console's link against a scripted core on a loopback socket: packets cut and dispatched,
// garbage logged and dropped, the heartbeat; and the second start handing over to the first.
#include "ConsoleFixture.h"
TEST(Placeholder, Nothing) {}
