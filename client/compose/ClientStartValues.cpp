/*
 * Serves the control start values built from the window's design to the composers.
 */
#include "ClientStartValues.h"

const TControlValues& ClientStartValues() {
  return ClientDesign().Values;
}
