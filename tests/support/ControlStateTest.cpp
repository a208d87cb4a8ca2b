// Saving and restoring controls, windows and fonts through the settings store.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>

#include "NIniFilesQt.h"
#include "StoreKinds.h"

namespace {

using TStrings = std::vector<std::string>;

// Widgets need an application object for the whole run.
class TQtEnvironment : public ::testing::Environment {
 public:
  // argc and argv are static because QApplication keeps references to them for its whole lifetime,
  // which spans every test.
  void SetUp() override {
    static int argc = 1;
    static char name[] = "support_widgets_tests";
    static char* argv[] = {name, nullptr};
    fApplication = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { fApplication.reset(); }

 private:
  std::unique_ptr<QApplication> fApplication;
};

// Registering during static initialisation hands the environment to gtest, which runs SetUp before
// the first test; the pointer is kept only so the call happens.
[[maybe_unused]] const auto* gQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

template <typename TWidget>
TWidget* Add(QWidget* parent, const char* name) {
  // The parent owns the widget through Qt's object tree and deletes it; the object name set here
  // is the key the store uses.
  auto* widget = new TWidget(parent);
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// A form "Form1" over a registry file of its own, as the programs use it.
class ControlState : public ::testing::Test {
 protected:
  void SetUp() override {
    // After this call, writes through Store land in RegistryFile under the "client" program key,
    // as the file-text checks below show.
    StartSupportUnit(TSupportPaths{fDir.Path() / "bin" / "client", RegistryFile(),
                                   fDir.Path() / "common", fDir.Path() / "bare"});
    fForm.setObjectName("Form1");
  }
  // Ended after every test so that each test starts a fresh unit.
  void TearDown() override { EndSupportUnit(); }

  std::filesystem::path RegistryFile() const { return fDir.Path() / "registry.reg"; }
  TNIniFile& Store() { return *AppIniFile; }
  // Returns a section's key names in the order the store reports them; several tests compare that
  // order exactly.
  TStrings StoredNames(const std::string& section = "Form1") {
    TStrings names;
    Store().ReadSection(section, names);
    return names;
  }

  TTempDir fDir;
  QWidget fForm;
};

TEST_F(ControlState, EditFieldsLiveAsStringsUnderTheFormsKey) {
  auto* edit = Add<QLineEdit>(&fForm, "Edit1");
  edit->setText("127.0.0.1");
  WriteObjectData(Store(), edit);
  // Checks the raw file layout: a bracketed key path from HKEY_CURRENT_USER through the program
  // name to the form, then the quoted name and string value.
  EXPECT_NE(
      FileText(RegistryFile())
          .find("[HKEY_CURRENT_USER\\SOFTWARE\\QRT\\client\\Form1]\n\"Edit1\"=\"127.0.0.1\"\n"),
      std::string::npos);

  edit->setText("changed");
  ReadObjectData(Store(), edit);
  EXPECT_EQ(edit->text(), "127.0.0.1");

  // A control with no stored value keeps its current text, but a stored empty string does
  // overwrite it.
  auto* absent = Add<QLineEdit>(&fForm, "Edit2");
  absent->setText("6771");
  ReadObjectData(Store(), absent);
  EXPECT_EQ(absent->text(), "6771");

  Store().WriteString("Form1", "Edit2", "");
  ReadObjectData(Store(), absent);
  EXPECT_EQ(absent->text(), "");

  // With an input mask, the stored value is the displayed text including the mask's literal dot.
  auto* masked = Add<QLineEdit>(&fForm, "MaskEdit1");
  masked->setInputMask("999.999");
  masked->setText("123.456");
  WriteObjectData(Store(), masked);
  EXPECT_EQ(Store().ReadString("Form1", "MaskEdit1", ""), "123.456");
}

TEST_F(ControlState, ANumberWhereTextBelongsIsAReadError) {
  auto* edit = Add<QLineEdit>(&fForm, "Edit1");
  // A value written as an integer is not accepted as a string: reading it into an edit throws
  // instead of converting.
  Store().WriteInteger("Form1", "Edit1", 6771);
  EXPECT_THROW(ReadObjectData(Store(), edit), EIniFileError);
}

TEST_F(ControlState, OnlyControlsInAFormAreStored) {
  QLineEdit loose;
  loose.setObjectName("Loose");
  // None of these writes may reach the file: a widget outside any form, the form itself, a child
  // of a popup, or null; the file is not even created.
  WriteObjectData(Store(), &loose);
  WriteObjectData(Store(), &fForm);
  ReadObjectData(Store(), &fForm);
  QWidget popup(nullptr, Qt::Popup);
  popup.setObjectName("Popup1");
  auto* inPopup = Add<QLineEdit>(&popup, "Edit9");
  WriteObjectData(Store(), inPopup);
  WriteObjectData(Store(), nullptr);
  TStrings sections;
  Store().ReadSections(sections);
  EXPECT_TRUE(sections.empty());
  EXPECT_FALSE(std::filesystem::exists(RegistryFile()));

  // A widget deep inside the form and a menu's item both belong to the form.
  QMainWindow window;
  window.setObjectName("MainForm");
  auto* central = Add<QWidget>(&window, "centralwidget");
  window.setCentralWidget(central);
  // The owning form is found through nested parents, and a menu action belongs to the window that
  // owns its menu.
  auto* deep = Add<QLineEdit>(Add<QWidget>(central, "Panel1"), "Edit3");
  auto* menu = new QMenu(&window);
  auto* item = menu->addAction("Item");
  item->setObjectName("Item1");
  item->setCheckable(true);
  item->setChecked(true);
  deep->setText("deep");
  WriteObjectData(Store(), deep);
  WriteObjectData(Store(), item);
  EXPECT_EQ(StoredNames("MainForm"), (TStrings{"Edit3", "Item1"}));
}

TEST_F(ControlState, AChildWindowIsAFormOfItsOwn) {
  auto* edit = Add<QLineEdit>(&fForm, "Edit1");
  edit->setText("form's");
  auto* dialog = Add<QDialog>(&fForm, "Dialog1");
  auto* inDialog = Add<QLineEdit>(dialog, "Edit1");
  inDialog->setText("dialog's");
  // Recursion from the form stops at the dialog, so the dialog's Edit1 neither goes into its own
  // section nor overwrites the form's Edit1.
  WriteRecurseControlData(Store(), &fForm);
  EXPECT_EQ(StoredNames("Dialog1"), TStrings{});
  WriteRecurseControlData(Store(), dialog);
  EXPECT_EQ(Store().ReadString("Form1", "Edit1", ""), "form's");
  EXPECT_EQ(Store().ReadString("Dialog1", "Edit1", ""), "dialog's");
}

TEST_F(ControlState, CheckBoxesStoreFullyCheckedOnly) {
  auto* check = Add<QCheckBox>(&fForm, "CheckBox1");
  check->setTristate(true);
  check->setCheckState(Qt::PartiallyChecked);
  WriteObjectData(Store(), check);
  EXPECT_EQ(Store().ReadString("Form1", "CheckBox1", ""), "0");

  // With the section erased, the read falls back to whether the box was fully checked, so the
  // partial state becomes Unchecked.
  Store().EraseSection("Form1");
  ReadObjectData(Store(), check);
  EXPECT_EQ(check->checkState(), Qt::Unchecked);

  // The stored text is read as a number: 1 or any other nonzero value checks the box, 0 unchecks
  // it, and non-numeric text leaves it as it was.
  const struct {
    const char* Stored;
    bool Before;
    bool After;
  } cases[] = {{"1", false, true},
               {"0", true, false},
               {"abc", true, true},
               {"abc", false, false},
               {"5", false, true}};
  for (const auto& c : cases) {
    Store().WriteString("Form1", "CheckBox1", c.Stored);
    check->setCheckState(c.Before ? Qt::Checked : Qt::Unchecked);
    ReadObjectData(Store(), check);
    EXPECT_EQ(check->checkState(), c.After ? Qt::Checked : Qt::Unchecked)
        << c.Stored << " " << c.Before;
  }
}

TEST_F(ControlState, ComboBoxesStoreTextOrIndexByStyle) {
  auto* list = Add<QComboBox>(&fForm, "ComboBox1");
  list->addItems({"a", "b", "c"});
  list->setCurrentIndex(-1);
  // No selection is stored as integer -1, which the registry file writes as the 32-bit dword
  // ffffffff.
  WriteObjectData(Store(), list);
  EXPECT_EQ(Store().ReadInteger("Form1", "ComboBox1", 99), -1);
  EXPECT_NE(FileText(RegistryFile()).find("\"ComboBox1\"=dword:ffffffff"), std::string::npos);

  Store().WriteInteger("Form1", "ComboBox1", 2);
  ReadObjectData(Store(), list);
  EXPECT_EQ(list->currentIndex(), 2);
  Store().WriteInteger("Form1", "ComboBox1", -1);
  ReadObjectData(Store(), list);
  EXPECT_EQ(list->currentIndex(), -1);

  auto* editable = Add<QComboBox>(&fForm, "ComboBox2");
  // An editable combo stores its edit text instead of an index, and reading restores that text
  // even after the index changed.
  editable->setEditable(true);
  editable->addItems({"first", "second"});
  editable->setCurrentIndex(1);
  editable->setEditText("typed text");
  WriteObjectData(Store(), editable);
  EXPECT_EQ(Store().ReadString("Form1", "ComboBox2", ""), "typed text");
  editable->setCurrentIndex(0);
  ReadObjectData(Store(), editable);
  EXPECT_EQ(editable->currentText(), "typed text");
}

TEST_F(ControlState, MemosShareTheSectionsList) {
  auto* memo1 = Add<QPlainTextEdit>(&fForm, "Memo1");
  auto* memo2 = Add<QPlainTextEdit>(&fForm, "Memo2");
  memo2->setPlainText("left over");
  // With nothing stored, reading clears the memo rather than keeping its text.
  ReadObjectData(Store(), memo2);
  EXPECT_EQ(memo2->toPlainText(), "");

  memo1->setPlainText("one\ntwo\nthree");
  memo2->setPlainText("only");
  WriteObjectData(Store(), memo1);
  WriteObjectData(Store(), memo2);
  // Both memos write Count plus numbered text lines straight into Form1, so memo2's single line
  // overwrote Count and key 0; keys 1 and 2 remain, but Count=1 limits the read to "only" for both
  // memos.
  EXPECT_EQ(StoredNames(), (TStrings{"Count", "0", "1", "2"}));
  ReadObjectData(Store(), memo1);
  ReadObjectData(Store(), memo2);
  EXPECT_EQ(memo1->toPlainText(), "only");
  EXPECT_EQ(memo2->toPlainText(), "only");
}

TEST_F(ControlState, ButtonsGroupsAndPositions) {
  auto* radio1 = Add<QRadioButton>(&fForm, "RadioButton1");
  auto* radio2 = Add<QRadioButton>(&fForm, "RadioButton2");
  radio1->setChecked(true);
  // A stored false unchecks the radio button, and since radio2 was never checked, neither button
  // ends up checked.
  Store().WriteBool("Form1", "RadioButton1", false);
  ReadObjectData(Store(), radio1);
  EXPECT_FALSE(radio1->isChecked());
  EXPECT_FALSE(radio2->isChecked());
  WriteObjectData(Store(), radio2);
  EXPECT_EQ(Store().ReadString("Form1", "RadioButton2", ""), "0");

  auto* group = Add<QGroupBox>(&fForm, "RadioGroup1");
  auto* choiceA = Add<QRadioButton>(group, "ChoiceA");
  auto* choiceB = Add<QRadioButton>(group, "ChoiceB");
  choiceB->setChecked(true);
  WriteObjectData(Store(), group);
  // A group box of radio buttons stores the index of the checked button; reading -1 clears every
  // button in it.
  EXPECT_EQ(Store().ReadInteger("Form1", "RadioGroup1", 99), 1);
  Store().WriteInteger("Form1", "RadioGroup1", 0);
  ReadObjectData(Store(), group);
  EXPECT_TRUE(choiceA->isChecked());
  EXPECT_FALSE(choiceB->isChecked());
  Store().WriteInteger("Form1", "RadioGroup1", -1);
  ReadObjectData(Store(), group);
  EXPECT_FALSE(choiceA->isChecked() || choiceB->isChecked());

  auto* spin = Add<QSpinBox>(&fForm, "UpDown1");
  spin->setRange(0, 100);
  spin->setValue(42);
  WriteObjectData(Store(), spin);
  spin->setValue(1);
  ReadObjectData(Store(), spin);
  EXPECT_EQ(spin->value(), 42);
  // A slider reads the same kind of integer key as a spin box.
  auto* slider = Add<QSlider>(&fForm, "UpDown2");
  Store().WriteInteger("Form1", "UpDown2", 17);
  ReadObjectData(Store(), slider);
  EXPECT_EQ(slider->value(), 17);

  // A checkable action parented directly to the form is restored from a stored bool.
  QAction item(&fForm);
  item.setObjectName("MenuItem1");
  item.setCheckable(true);
  Store().WriteBool("Form1", "MenuItem1", true);
  ReadObjectData(Store(), &item);
  EXPECT_TRUE(item.isChecked());
}

TEST_F(ControlState, HandlersTakeUnknownKindsAndTheRecursionVisitsTheirChildren) {
  auto* tabs = Add<QTabWidget>(&fForm, "PageControl1");
  auto* page = Add<QWidget>(tabs, "TabSheet1");
  tabs->addTab(page, "Page");
  auto* onPage = Add<QLineEdit>(page, "Edit1");
  Add<QLabel>(page, "Label1")->setText("label");
  Add<QPushButton>(page, "Button1");
  auto* panel = Add<QWidget>(&fForm, "Panel1");
  auto* inPanel = Add<QCheckBox>(panel, "CheckBox1");
  auto* spin = Add<QSpinBox>(panel, "UpDown1");
  onPage->setText("on a page");
  inPanel->setChecked(true);
  spin->setValue(3);

  // No handler: the panel stores nothing, its children still do.
  WriteRecurseControlData(Store(), &fForm);
  TStrings names = StoredNames();
  std::sort(names.begin(), names.end());
  // The label and push button add no keys; only the edit, check box and spin box do, and sorting
  // keeps the check independent of visiting order.
  EXPECT_EQ(names, (TStrings{"CheckBox1", "Edit1", "UpDown1"}));

  std::vector<std::string> calls;
  // Only the later-added handler is called, and only for the panel; the earlier one is never
  // reached, and controls of known kinds such as the edit never go to handlers.
  ObjectDataHandlers.push_back([&](TNIniFile&, const std::string&, bool, QObject*) {
    calls.push_back("earlier handler");
    return true;
  });
  ObjectDataHandlers.push_back(
      [&](TNIniFile& store, const std::string& section, bool read, QObject* sender) {
        calls.push_back(section + "/" + sender->objectName().toStdString() +
                        (read ? "/read" : "/write"));
        // Returns true only for the application store, which marks the panel as handled; its
        // children are still read, as the checks below show.
        return &store == AppIniFile;
      });
  onPage->setText("");
  inPanel->setChecked(false);
  ReadRecurseControlData(Store(), &fForm);
  EXPECT_EQ(calls, TStrings{"Form1/Panel1/read"});
  EXPECT_EQ(onPage->text(), "on a page");
  EXPECT_TRUE(inPanel->isChecked());
  // Calling the handler chain directly for the panel with the application store reports it as
  // handled.
  EXPECT_TRUE(CallObjectDataHandler(Store(), "S", false, panel));

  calls.clear();
  // Neither the tab widget nor its page reaches a handler or writes a key under a section passed
  // in explicitly.
  WriteObjectDataEx(Store(), "Other", tabs);
  WriteObjectDataEx(Store(), "Other", page);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(StoredNames("Other").empty());
}

TEST_F(ControlState, SizeableWindowsKeepPositionAndSize) {
  QWidget window;
  window.setObjectName("Form2");
  window.resize(300, 200);
  window.move(40, 50);
  WriteFormAttr(Store(), &window);
  // A resizable window writes four keys in this order: top, left, height, width.
  EXPECT_EQ(StoredNames("Form2"), (TStrings{"Form Top", "Form Left", "Form Height", "Form Width"}));
  EXPECT_EQ(Store().ReadInteger("Form2", "Form Width", 0), 300);

  Store().WriteInteger("Form2", "Form Left", 70);
  Store().WriteInteger("Form2", "Form Top", 80);
  Store().WriteInteger("Form2", "Form Width", 320);
  Store().WriteInteger("Form2", "Form Height", 240);
  ReadFormAttr(Store(), &window);
  EXPECT_EQ(window.pos(), QPoint(70, 80));
  EXPECT_EQ(window.size(), QSize(320, 240));
}

TEST_F(ControlState, FixedAndToolWindowsKeepOnlyTheirPosition) {
  QWidget fixed;
  fixed.setFixedSize(200, 100);
  QWidget tool(nullptr, Qt::Tool);
  tool.resize(150, 90);
  // A fixed-size window and a tool window each store only their position, and stored sizes are
  // ignored when read back.
  for (QWidget* window : {&fixed, &tool}) {
    Store().EraseSection("F");
    WriteFormAttrEx(Store(), "F", window);
    EXPECT_EQ(StoredNames("F"), (TStrings{"Form Top", "Form Left"}));
    const QSize before = window->size();
    Store().WriteInteger("F", "Form Width", 999);
    Store().WriteInteger("F", "Form Height", 999);
    ReadFormAttrEx(Store(), "F", window);
    EXPECT_EQ(window->size(), before);
  }
}

TEST_F(ControlState, AnUnstoredWindowIsCentredOnThePrimaryScreen) {
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  QWidget window;
  window.resize(301, 201);
  ReadFormAttrEx(Store(), "Nothing", &window);
  // With no stored position, the window is centred using integer division; a window wider than the
  // screen gets a negative x, here -101/2 = -50.
  EXPECT_EQ(window.pos(), QPoint((screen.width() - 301) / 2, (screen.height() - 201) / 2));
  QWidget wide;
  wide.resize(screen.width() + 101, 50);
  ReadFormAttrEx(Store(), "Nothing", &wide);
  EXPECT_EQ(wide.x(), -101 / 2);
}

TEST_F(ControlState, FontSizeDecidesOverHeight) {
  QFont font("Sans");
  font.setPointSize(12);
  QColor color;
  // Both keys are present; the point size wins and the negative height is not applied.
  Store().WriteInteger("Font", "Font Height", -20);
  Store().WriteInteger("Font", "Font Size", 10);
  ReadFontAttr(Store(), "Font", font, color);
  EXPECT_EQ(font.pointSize(), 10);

  QFont byHeight("Sans");
  byHeight.setPointSize(12);
  // A negative Font Height alone sets a pixel size of its absolute value: -20 gives 20 pixels.
  Store().WriteInteger("HeightOnly", "Font Height", -20);
  ReadFontAttr(Store(), "HeightOnly", byHeight, color);
  EXPECT_EQ(byHeight.pixelSize(), 20);

  QFont untouched("Sans");
  untouched.setPointSize(11);
  untouched.setBold(true);
  // A section with no keys leaves the font's size and style and the invalid colour exactly as they
  // were.
  ReadFontAttr(Store(), "Nothing", untouched, color);
  EXPECT_EQ(untouched.pointSize(), 11);
  EXPECT_TRUE(untouched.bold());
  EXPECT_FALSE(color.isValid());
}

TEST_F(ControlState, FontStylesReadWithTheirOldFlagsAsDefaults) {
  // Only Bold is stored; every other style flag reads with the font's current flag as its default,
  // and the colour stays red because no Font Color key exists.
  Store().WriteString("Style", "Font Style Bold", "0");
  for (bool italic : {false, true}) {
    QFont font("Sans");
    font.setBold(true);
    font.setItalic(italic);
    font.setUnderline(true);
    QColor color(Qt::red);
    ReadFontAttr(Store(), "Style", font, color);
    EXPECT_FALSE(font.bold());
    EXPECT_EQ(font.italic(), italic);
    EXPECT_TRUE(font.underline());
    EXPECT_EQ(color, QColor(Qt::red));
  }
}

TEST_F(ControlState, FontsRoundTripInTheirStoredForms) {
  QFont font("Monospace");
  font.setPixelSize(16);
  font.setFixedPitch(true);
  font.setItalic(true);
  font.setStrikeOut(true);
  const QColor color(0x12, 0x34, 0x56);
  WriteFontAttr(Store(), "Font", font, color);
  EXPECT_EQ(StoredNames("Font"),
            (TStrings{"Font Height", "Font Name", "Font Pitch", "Font Color", "Font Size",
                      "Charset", "Font Style Bold", "Font Style Italic", "Font Style Underline",
                      "Font Style StrikeOut"}));
  // Pixel size 16 is stored as height -16, fixed pitch as 2, and the colour as 0x563412, the bytes
  // 0x12, 0x34, 0x56 in reverse order.
  EXPECT_EQ(Store().ReadInteger("Font", "Font Height", 0), -16);
  EXPECT_EQ(Store().ReadInteger("Font", "Font Pitch", 0), 2);
  EXPECT_EQ(Store().ReadInteger("Font", "Font Color", 0), 0x563412);
  EXPECT_EQ(Store().ReadString("Font", "Font Style Italic", ""), "1");

  QFont restored("Serif");
  restored.setPointSize(9);
  QColor restoredColor;
  ReadFontAttr(Store(), "Font", restored, restoredColor);
  EXPECT_EQ(restored.family(), "Monospace");
  EXPECT_EQ(restored.pixelSize(), 16);
  EXPECT_TRUE(restored.fixedPitch());
  EXPECT_TRUE(restored.italic() && restored.strikeOut());
  EXPECT_FALSE(restored.bold() || restored.underline());
  EXPECT_EQ(restoredColor, color);

  QColor systemColor(Qt::blue);
  // An invalid colour is written in a form that reads back as invalid, replacing the blue passed
  // in.
  WriteFontAttr(Store(), "System", font, QColor());
  ReadFontAttr(Store(), "System", restored, systemColor);
  EXPECT_FALSE(systemColor.isValid());
}

}  // namespace
