#include <gtest/gtest.h>

#include <QLineEdit>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "NIniFiles.h"
#include "TempDir.h"
#include "TempSupportUnit.h"
#include "client_main.h"

namespace {

// The program's store over a registry file in a temporary folder, as main() sets it up.
class TClientSettings : public ::testing::Test {
 protected:
  TClientSettings() {
    TForm1::MessageBoxHook = [this](const QString& text) {
      fMessages.push_back(text.toStdString());
    };
  }
  ~TClientSettings() override { TForm1::MessageBoxHook = nullptr; }

  std::unique_ptr<TForm1> OpenWindow() { return std::make_unique<TForm1>(fFolder.Path()); }

  static QLineEdit* Field(TForm1& form, const char* name) {
    return form.findChild<QLineEdit*>(QString::fromLatin1(name));
  }

  TTempDir fFolder;
  TTempSupportUnit fSupport{fFolder.Path(), "client"};
  std::vector<std::string> fMessages;
};

TEST_F(TClientSettings, ConnectionFieldsSurviveARestartButUrlsDoesNot) {
  struct TField {
    const char* name;
    QString changed;
  };
  const TField fields[] = {
      {"Edit1", "10.1.2.3"},
      {"Edit2", "7771"},
      {"Edit40", "0"},
      {"Edit35", "http://127.0.0.1:9000/x"},
      {"Edit41", "https://localhost:9443/y"},
      {"Edit42", "https://example.org/changed"},
  };
  auto form = OpenWindow();
  const QString urlsDefault = Field(*form, "Edit42")->text();
  for (const TField& field : fields) Field(*form, field.name)->setText(field.changed);
  form.reset();

  form = OpenWindow();
  for (const TField& field : fields) {
    if (std::string(field.name) == "Edit42") {
      EXPECT_EQ(Field(*form, field.name)->text(), urlsDefault) << "\"URLS:\" is never remembered";
    } else {
      EXPECT_EQ(Field(*form, field.name)->text(), field.changed) << field.name;
    }
  }
  EXPECT_TRUE(fMessages.empty());

  auto store = TNIniFile::CreateRegistryEx("SOFTWARE\\QRT\\client");
  EXPECT_EQ(store->ReadString("Form1", "Edit40", "absent"), "0");
  EXPECT_EQ(store->ReadString("Form1", "Edit42", "absent"), "absent");
}

TEST_F(TClientSettings, AFieldThatCannotBeRestoredStopsTheRestButTheWindowOpens) {
  {
    std::ofstream out(fSupport.RegistryFile());
    out << "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_CURRENT_USER\\SOFTWARE\\QRT\\client\\Form1]\n"
           "\"Edit1\"=\"192.168.0.9\"\n"
           "\"Edit2\"=dword:00001a83\n"
           "\"Edit40\"=\"5\"\n";
  }
  auto form = OpenWindow();
  ASSERT_EQ(fMessages.size(), 1u);
  EXPECT_NE(fMessages[0].find("Edit2"), std::string::npos) << fMessages[0];
  EXPECT_EQ(Field(*form, "Edit1")->text(), "192.168.0.9");
  EXPECT_EQ(Field(*form, "Edit2")->text(), "6771");
  EXPECT_EQ(Field(*form, "Edit40")->text(), "20000")
      << "fields after the failing one keep their defaults";
}

}  // namespace
