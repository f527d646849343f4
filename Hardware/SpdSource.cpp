#include "Hardware/SpdSource.h"
