/*
 * Holds the single start-up record, built with its defaults on first use.
 */
#include "launch/StartupValues.h"

TStartupValues& StartupValues() {
  static TStartupValues values;
  return values;
}
