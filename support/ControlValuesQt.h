#pragma once

#include "ControlValues.h"

class QWidget;

// Collects every named line edit, check box, radio button, combo box and
// plain-text edit below root (root itself included) by object name.
TControlValues CollectControlValues(const QWidget* root);

// Keeps every line edit below root from taking a text that a message cannot carry
// (CheckFieldText): a keystroke or paste that would bring one in is refused and the
// field shows why. A field that checks its input already is left as it is.
void KeepUncarriedTextOut(QWidget* root);
