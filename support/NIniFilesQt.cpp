// The control, form and font operations of the settings store over Qt widgets.
//
// Control kinds, tested in this order (first match decides):
//   QLineEdit (with or without inputMask)     text                 string
//   QComboBox, editable                       current text         string
//   QComboBox, not editable                   current index, -1    integer
//   QCheckBox                                 fully checked        Boolean
//   QRadioButton                              checked              Boolean
//   QAction (menu item)                       checked              Boolean
//   QPlainTextEdit (memo)                     lines as "Count", "0", "1", ... of the section
//   QGroupBox holding QRadioButtons directly  (radio group) index of the checked one
//                                             among them in child order, -1 for none
//   QSpinBox, QSlider (up-down)               value                integer
//   QTabWidget page, QLabel, QPushButton,
//   QTabWidget                                nothing
//   anything else                             the extension handler added last
//
// A control's section is the objectName of its form: the window it lies in
// (QWidget::window(), through menus to the window that opened them) when that is
// a plain, dialog or tool window. A window itself, and a control in any other
// kind of window, store nothing.
//
// The recursive operations visit child widgets that are not windows, and of a
// QTabWidget its pages. Qt's own parts of a widget (no objectName, or a name
// starting "qt_") are passed over but their children are visited; the insides
// of edit fields, combo boxes, spin boxes, sliders, text panes and tab bars are
// not visited.
//
// A window counts as sizeable when it is a plain or dialog window (not a tool
// window) without the fixed-size hint and with minimum size != maximum size.
// Font Height is -pixelSize (a positive height is taken as a pixel size too);
// Font Size is the point size; Font Pitch 0 means pitch not set, 1 variable, 2
// fixed; Font Color is 0x00BBGGRR, and system colours (high byte 0xFF) stand
// for an invalid QColor; Charset has no Qt counterpart: 1 (DEFAULT_CHARSET) is
// written and a stored value is read but not used.

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>

#include "NIniFilesQt.h"

namespace {

constexpr int kDefaultCharset = 1;
constexpr int kSystemTextColour = static_cast<int>(0xFF000008u);

std::string NameOf(const QObject* object) {
  return object->objectName().toStdString();
}

bool IsFormKind(const QWidget* window) {
  const Qt::WindowType type = window->windowType();
  return type == Qt::Window || type == Qt::Dialog || type == Qt::Tool;
}

// The form whose section holds Sender's values, or nullptr.
QWidget* OwnerForm(QObject* Sender) {
  if (Sender == nullptr) return nullptr;
  QWidget* window = nullptr;
  if (auto* widget = qobject_cast<QWidget*>(Sender)) {
    if (widget->isWindow()) return nullptr;
    window = widget->window();
  } else {
    for (QObject* parent = Sender->parent(); parent != nullptr && window == nullptr;
         parent = parent->parent()) {
      if (auto* parentWidget = qobject_cast<QWidget*>(parent)) window = parentWidget->window();
    }
  }
  // A menu is a window of its own; its items belong to the window that opened it.
  while (window != nullptr && window->windowType() == Qt::Popup) {
    window = window->parentWidget() != nullptr ? window->parentWidget()->window() : nullptr;
  }
  return window != nullptr && IsFormKind(window) ? window : nullptr;
}

QList<QRadioButton*> GroupRadioButtons(const QGroupBox* box) {
  return box->findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly);
}

bool IsTabPage(const QWidget* widget) {
  const QWidget* stack = widget->parentWidget();
  const auto* tabs =
      stack != nullptr ? qobject_cast<const QTabWidget*>(stack->parentWidget()) : nullptr;
  return tabs != nullptr && tabs->indexOf(const_cast<QWidget*>(widget)) >= 0;
}

// Sets a radio button's state, also to unchecked, which exclusivity would refuse.
void SetRadioChecked(QRadioButton* radio, bool checked) {
  if (radio->isChecked() == checked) return;
  if (checked) {
    radio->setChecked(true);
    return;
  }
  QButtonGroup* group = radio->group();
  const bool groupExclusive = group != nullptr && group->exclusive();
  const bool autoExclusive = radio->autoExclusive();
  if (groupExclusive) group->setExclusive(false);
  radio->setAutoExclusive(false);
  radio->setChecked(false);
  radio->setAutoExclusive(autoExclusive);
  if (groupExclusive) group->setExclusive(true);
}

int CheckedIndex(const QList<QRadioButton*>& buttons) {
  for (int i = 0; i < buttons.size(); ++i) {
    if (buttons[i]->isChecked()) return i;
  }
  return -1;
}

std::vector<std::string> MemoLines(const QPlainTextEdit* memo) {
  std::vector<std::string> lines;
  const QString text = memo->toPlainText();
  if (text.isEmpty()) return lines;
  for (const QString& line : text.split(QLatin1Char('\n'))) lines.push_back(line.toStdString());
  return lines;
}

void SetMemoLines(QPlainTextEdit* memo, const std::vector<std::string>& lines) {
  QStringList texts;
  for (const std::string& line : lines) texts.append(QString::fromStdString(line));
  memo->setPlainText(texts.join(QLatin1Char('\n')));
}

// Widgets whose children are their own inner parts, never stored.
bool HasOnlyInnerChildren(const QWidget* widget) {
  return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QComboBox*>(widget) ||
         qobject_cast<const QAbstractSpinBox*>(widget) ||
         qobject_cast<const QAbstractSlider*>(widget) ||
         qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
         qobject_cast<const QTabBar*>(widget);
}

bool IsInnerPart(const QWidget* widget) {
  const QString name = widget->objectName();
  return name.isEmpty() || name.startsWith(QLatin1String("qt_"));
}

template <typename TVisit>
void VisitControls(QWidget* widget, const TVisit& visit) {
  if (!IsInnerPart(widget)) visit(widget);
  if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
    // Only the pages: the tab bar and the page stack are the tab widget's own.
    for (int i = 0; i < tabs->count(); ++i) VisitControls(tabs->widget(i), visit);
    return;
  }
  if (HasOnlyInnerChildren(widget)) return;
  for (QObject* child : widget->children()) {
    auto* childWidget = qobject_cast<QWidget*>(child);
    if (childWidget != nullptr && !childWidget->isWindow()) VisitControls(childWidget, visit);
  }
}

double ScreenDpi() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
}

QSize ScreenSize() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->geometry().size() : QSize(0, 0);
}

bool IsSizeable(const QWidget* f) {
  const Qt::WindowType type = f->windowType();
  if (type != Qt::Window && type != Qt::Dialog) return false;
  if (f->windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint)) return false;
  return f->minimumSize() != f->maximumSize();
}

int FontHeight(const QFont& f) {
  if (f.pixelSize() > 0) return -f.pixelSize();
  return -qRound(f.pointSizeF() * ScreenDpi() / 72.0);
}

int FontSize(const QFont& f) {
  if (f.pointSize() > 0) return f.pointSize();
  return qRound(f.pixelSize() * 72.0 / ScreenDpi());
}

int FontPitch(const QFont& f) {
  if ((f.resolveMask() & QFont::FixedPitchResolved) == 0) return 0;
  return f.fixedPitch() ? 2 : 1;
}

void SetFontPitch(QFont& f, int pitch) {
  if (pitch == 1 || pitch == 2) {
    f.setFixedPitch(pitch == 2);
  } else if (pitch == 0) {
    f.setFixedPitch(false);
    f.setResolveMask(f.resolveMask() & ~static_cast<uint>(QFont::FixedPitchResolved));
  }
}

int ColourValue(const QColor& color) {
  if (!color.isValid()) return kSystemTextColour;
  return color.red() | (color.green() << 8) | (color.blue() << 16);
}

QColor ColourOf(int value) {
  const auto bits = static_cast<unsigned>(value);
  if ((bits & 0xFF000000u) == 0xFF000000u) return QColor();
  return QColor(static_cast<int>(bits & 0xFF), static_cast<int>((bits >> 8) & 0xFF),
                static_cast<int>((bits >> 16) & 0xFF));
}

}  // namespace

void ReadObjectDataEx(TNIniFile& IniFile, const std::string& Section, QObject* Sender) {
  if (Sender == nullptr) return;
  TCustomIniFile& store = IniFile.BackEnd();
  const std::string name = NameOf(Sender);
  if (auto* edit = qobject_cast<QLineEdit*>(Sender)) {
    edit->setText(
        QString::fromStdString(store.ReadString(Section, name, edit->text().toStdString())));
  } else if (auto* combo = qobject_cast<QComboBox*>(Sender)) {
    if (combo->isEditable()) {
      combo->setCurrentText(QString::fromStdString(
          store.ReadString(Section, name, combo->currentText().toStdString())));
    } else {
      combo->setCurrentIndex(store.ReadInteger(Section, name, combo->currentIndex()));
    }
  } else if (auto* check = qobject_cast<QCheckBox*>(Sender)) {
    const bool checked = store.ReadBool(Section, name, check->checkState() == Qt::Checked);
    check->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  } else if (auto* radio = qobject_cast<QRadioButton*>(Sender)) {
    SetRadioChecked(radio, store.ReadBool(Section, name, radio->isChecked()));
  } else if (auto* action = qobject_cast<QAction*>(Sender)) {
    action->setChecked(store.ReadBool(Section, name, action->isChecked()));
  } else if (auto* memo = qobject_cast<QPlainTextEdit*>(Sender)) {
    std::vector<std::string> lines;
    IniFile.ReadStrings(Section, lines);
    SetMemoLines(memo, lines);
  } else if (auto* box = qobject_cast<QGroupBox*>(Sender);
             box != nullptr && !GroupRadioButtons(box).isEmpty()) {
    const auto buttons = GroupRadioButtons(box);
    const int index = store.ReadInteger(Section, name, CheckedIndex(buttons));
    for (int i = 0; i < buttons.size(); ++i) SetRadioChecked(buttons[i], i == index);
  } else if (auto* spin = qobject_cast<QSpinBox*>(Sender)) {
    spin->setValue(store.ReadInteger(Section, name, spin->value()));
  } else if (auto* slider = qobject_cast<QSlider*>(Sender)) {
    slider->setValue(store.ReadInteger(Section, name, slider->value()));
  } else if (qobject_cast<QTabWidget*>(Sender) || qobject_cast<QLabel*>(Sender) ||
             qobject_cast<QPushButton*>(Sender) ||
             (Sender->isWidgetType() && IsTabPage(static_cast<QWidget*>(Sender)))) {
    return;
  } else {
    CallObjectDataHandler(IniFile, Section, true, Sender);
  }
}

void WriteObjectDataEx(TNIniFile& IniFile, const std::string& Section, QObject* Sender) {
  if (Sender == nullptr) return;
  TCustomIniFile& store = IniFile.BackEnd();
  const std::string name = NameOf(Sender);
  if (auto* edit = qobject_cast<QLineEdit*>(Sender)) {
    store.WriteString(Section, name, edit->text().toStdString());
  } else if (auto* combo = qobject_cast<QComboBox*>(Sender)) {
    if (combo->isEditable()) {
      store.WriteString(Section, name, combo->currentText().toStdString());
    } else {
      store.WriteInteger(Section, name, combo->currentIndex());
    }
  } else if (auto* check = qobject_cast<QCheckBox*>(Sender)) {
    store.WriteBool(Section, name, check->checkState() == Qt::Checked);
  } else if (auto* radio = qobject_cast<QRadioButton*>(Sender)) {
    store.WriteBool(Section, name, radio->isChecked());
  } else if (auto* action = qobject_cast<QAction*>(Sender)) {
    store.WriteBool(Section, name, action->isChecked());
  } else if (auto* memo = qobject_cast<QPlainTextEdit*>(Sender)) {
    IniFile.WriteStrings(Section, MemoLines(memo), false);
  } else if (auto* box = qobject_cast<QGroupBox*>(Sender);
             box != nullptr && !GroupRadioButtons(box).isEmpty()) {
    store.WriteInteger(Section, name, CheckedIndex(GroupRadioButtons(box)));
  } else if (auto* spin = qobject_cast<QSpinBox*>(Sender)) {
    store.WriteInteger(Section, name, spin->value());
  } else if (auto* slider = qobject_cast<QSlider*>(Sender)) {
    store.WriteInteger(Section, name, slider->value());
  } else if (qobject_cast<QTabWidget*>(Sender) || qobject_cast<QLabel*>(Sender) ||
             qobject_cast<QPushButton*>(Sender) ||
             (Sender->isWidgetType() && IsTabPage(static_cast<QWidget*>(Sender)))) {
    return;
  } else {
    CallObjectDataHandler(IniFile, Section, false, Sender);
  }
}

void ReadObjectData(TNIniFile& IniFile, QObject* Sender) {
  if (QWidget* form = OwnerForm(Sender)) ReadObjectDataEx(IniFile, NameOf(form), Sender);
}

void WriteObjectData(TNIniFile& IniFile, QObject* Sender) {
  if (QWidget* form = OwnerForm(Sender)) WriteObjectDataEx(IniFile, NameOf(form), Sender);
}

void ReadRecurseControlData(TNIniFile& IniFile, QWidget* Sender) {
  if (Sender == nullptr) return;
  VisitControls(Sender, [&IniFile](QWidget* control) { ReadObjectData(IniFile, control); });
}

void WriteRecurseControlData(TNIniFile& IniFile, QWidget* Sender) {
  if (Sender == nullptr) return;
  VisitControls(Sender, [&IniFile](QWidget* control) { WriteObjectData(IniFile, control); });
}

void ReadFormAttrEx(TNIniFile& IniFile, const std::string& section, QWidget* f) {
  const QSize screen = ScreenSize();
  TCustomIniFile& store = IniFile.BackEnd();
  f->move(store.ReadInteger(section, "Form Left", (screen.width() - f->width()) / 2), f->y());
  f->move(f->x(), store.ReadInteger(section, "Form Top", (screen.height() - f->height()) / 2));
  if (!IsSizeable(f)) return;
  f->resize(store.ReadInteger(section, "Form Width", f->width()), f->height());
  f->resize(f->width(), store.ReadInteger(section, "Form Height", f->height()));
}

void WriteFormAttrEx(TNIniFile& IniFile, const std::string& section, QWidget* f) {
  TCustomIniFile& store = IniFile.BackEnd();
  store.WriteInteger(section, "Form Top", f->y());
  store.WriteInteger(section, "Form Left", f->x());
  if (!IsSizeable(f)) return;
  store.WriteInteger(section, "Form Height", f->height());
  store.WriteInteger(section, "Form Width", f->width());
}

void ReadFormAttr(TNIniFile& IniFile, QWidget* f) {
  ReadFormAttrEx(IniFile, NameOf(f), f);
}

void WriteFormAttr(TNIniFile& IniFile, QWidget* f) {
  WriteFormAttrEx(IniFile, NameOf(f), f);
}

void ReadFontAttr(TNIniFile& IniFile, const std::string& section, QFont& f, QColor& color) {
  TCustomIniFile& store = IniFile.BackEnd();
  // Height and size are one quantity: a value equal to the current one is left
  // alone so a font set in pixels stays in pixels and one in points in points.
  const int currentHeight = FontHeight(f);
  const int height = store.ReadInteger(section, "Font Height", currentHeight);
  if (height != currentHeight && height != 0) f.setPixelSize(height < 0 ? -height : height);
  f.setFamily(
      QString::fromStdString(store.ReadString(section, "Font Name", f.family().toStdString())));
  SetFontPitch(f, store.ReadInteger(section, "Font Pitch", FontPitch(f)));
  const int currentSize = FontSize(f);
  const int size = store.ReadInteger(section, "Font Size", currentSize);
  if (size != currentSize && size > 0) f.setPointSize(size);
  color = ColourOf(store.ReadInteger(section, "Font Color", ColourValue(color)));
  store.ReadInteger(section, "Charset", kDefaultCharset);
  const bool bold = f.bold();
  const bool italic = f.italic();
  const bool underline = f.underline();
  const bool strikeOut = f.strikeOut();
  f.setBold(false);
  f.setItalic(false);
  f.setUnderline(false);
  f.setStrikeOut(false);
  if (store.ReadBool(section, "Font Style Bold", bold)) f.setBold(true);
  if (store.ReadBool(section, "Font Style Italic", italic)) f.setItalic(true);
  if (store.ReadBool(section, "Font Style Underline", underline)) f.setUnderline(true);
  if (store.ReadBool(section, "Font Style StrikeOut", strikeOut)) f.setStrikeOut(true);
}

void WriteFontAttr(TNIniFile& IniFile, const std::string& section, const QFont& f,
                   const QColor& color) {
  TCustomIniFile& store = IniFile.BackEnd();
  store.WriteInteger(section, "Font Height", FontHeight(f));
  store.WriteString(section, "Font Name", f.family().toStdString());
  store.WriteInteger(section, "Font Pitch", FontPitch(f));
  store.WriteInteger(section, "Font Color", ColourValue(color));
  store.WriteInteger(section, "Font Size", FontSize(f));
  store.WriteInteger(section, "Charset", kDefaultCharset);
  store.WriteBool(section, "Font Style Bold", f.bold());
  store.WriteBool(section, "Font Style Italic", f.italic());
  store.WriteBool(section, "Font Style Underline", f.underline());
  store.WriteBool(section, "Font Style StrikeOut", f.strikeOut());
}
