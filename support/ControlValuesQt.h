#pragma once

#include "ControlValues.h"

class QWidget;

// Collects every named line edit, check box, radio button, combo box and
// plain-text edit below root (root itself included) by object name.
TControlValues CollectControlValues(const QWidget* root);
