#pragma once

#include <string>

#include "ControlValues.h"
#include "DesignedControls.h"

// What --list prints: one line per field of every composer, in the order of the pages'
// captions and then of the design, as `Bill: Edit9 "POS:" 1` (composer, control, the
// caption the window shows for it, the start value; check boxes and radio buttons 1 or
// 0), or `Barcode: no fields of its own`; then the fields every request reads, under
// the name "every request". skipPage names the page that composes nothing.
std::string FormatComposerList(const TDesignedControls& design, const TControlValues& values,
                               const std::string& skipPage);
