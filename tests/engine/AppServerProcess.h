#pragma once

// The appserver fixture lives with the helpers shared by several test programs.
#include "tests/shared/AppServerProcess.h"
