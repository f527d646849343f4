#pragma once

// The fake seat moved to the shared test support.
#include "support/FakeSeat.h"
