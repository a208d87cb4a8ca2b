#pragma once

// The control, form and font state of Qt widgets in a settings store (TNIniFile);
// NIniFilesQt.cpp lists the control kinds and what each keeps.

#include <string>

#include "NIniFiles.h"

class QColor;
class QFont;
class QObject;
class QWidget;

// Control state. The section of ReadObjectData is the name of the form that owns
// the control.
void ReadObjectDataEx(TNIniFile& IniFile, const std::string& Section, QObject* Sender);
void WriteObjectDataEx(TNIniFile& IniFile, const std::string& Section, QObject* Sender);
void ReadObjectData(TNIniFile& IniFile, QObject* Sender);
void WriteObjectData(TNIniFile& IniFile, QObject* Sender);
void ReadRecurseControlData(TNIniFile& IniFile, QWidget* Sender);
void WriteRecurseControlData(TNIniFile& IniFile, QWidget* Sender);
// Window position, and size for a sizeable window.
void ReadFormAttrEx(TNIniFile& IniFile, const std::string& section, QWidget* f);
void WriteFormAttrEx(TNIniFile& IniFile, const std::string& section, QWidget* f);
void ReadFormAttr(TNIniFile& IniFile, QWidget* f);
void WriteFormAttr(TNIniFile& IniFile, QWidget* f);
// Font attributes; Qt keeps a font's colour apart, so it travels beside it (an
// invalid QColor stands for the system text colour).
void ReadFontAttr(TNIniFile& IniFile, const std::string& section, QFont& f, QColor& color);
void WriteFontAttr(TNIniFile& IniFile, const std::string& section, const QFont& f,
                   const QColor& color);
