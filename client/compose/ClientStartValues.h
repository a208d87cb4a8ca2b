#pragma once

#include "ControlValues.h"
#include "DesignedControls.h"

// The client window's controls as client_main.ui designs them; generated at build
// time. Edit5 and Edit6 are empty here: the program writes the current time into
// them at start (FormatRegionalDateTime).
const TDesignedControls& ClientDesign();

// The start value the form gives every control, by name, for the composers.
const TControlValues& ClientStartValues();
