/*
 * Opens the server main window over a temporary registry file to check which port settings are
 * saved when it closes and restored when it opens, and how foreign or unreadable content is
 * handled. The fixture replaces TForm1's message box with a hook that collects the texts, so tests
 * can assert which messages were shown, and its destructor removes the hook again. Windows are
 * held in unique_ptr, and destroying one is what writes the settings.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>

#include <boost/asio.hpp>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ControlPort.h"
#include "ControlPortDialog.h"
#include "NIniFiles.h"
#include "PaymentTerminal.h"
#include "TempDir.h"
#include "TempSupportUnit.h"
#include "server_main.h"

namespace {

// A port that nothing listens on at the moment.
int FindFreePort() {
  // Binding port 0 on loopback lets the system pick a free port; the acceptor closes on return, so
  // the port is free but not reserved.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

// The program's store over a registry file in a temporary folder, as main() sets it up.
class TServerSettings : public ::testing::Test {
 protected:
  TServerSettings() {
    TForm1::MessageBoxHook = [this](const QString& text) {
      fMessages.push_back(text.toStdString());
    };
  }
  ~TServerSettings() override { TForm1::MessageBoxHook = nullptr; }

  std::filesystem::path RegistryFile() const { return fSupport.RegistryFile(); }

  // Each call builds a new window, which reads the stored values as it opens.
  std::unique_ptr<TForm1> OpenWindow() {
    return std::make_unique<TForm1>(fTerminal, fFolder.Path());
  }

  // Fields are looked up by object name; findChild yields null for a name the window does not
  // have.
  static QString Text(TForm1& form, const char* name) {
    return form.findChild<QLineEdit*>(QString::fromLatin1(name))->text();
  }
  static void SetText(TForm1& form, const char* name, const QString& text) {
    form.findChild<QLineEdit*>(QString::fromLatin1(name))->setText(text);
  }

  std::string RegistryText() const {
    std::ifstream in(RegistryFile());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TTempDir fFolder;
  // Declared after fFolder because members are built in declaration order and this one needs the
  // folder's path.
  TTempSupportUnit fSupport{fFolder.Path(), "server"};
  TPaymentTerminal fTerminal;
  std::vector<std::string> fMessages;
};

TEST_F(TServerSettings, PortsSurviveARestart) {
  auto form = OpenWindow();
  EXPECT_EQ(Text(*form, "Edit1"), "6771") << "nothing stored yet: the designed defaults";
  SetText(*form, "Edit1", "7001");
  SetText(*form, "Edit18", "7002");
  SetText(*form, "Edit22", "7003");
  // Edit20 is changed but never saved, so after the restart it shows its default, 10000.
  SetText(*form, "Edit20", "42");
  form.reset();

  // The file is in registry-export text form, with the window's values under its Form1 key.
  std::string stored = RegistryText();
  EXPECT_NE(stored.find("[HKEY_CURRENT_USER\\SOFTWARE\\QRT\\server\\Form1]"), std::string::npos)
      << stored;
  EXPECT_NE(stored.find("\"Edit1\"=\"7001\""), std::string::npos) << stored;
  EXPECT_EQ(stored.find("Edit20"), std::string::npos) << "only the port fields are remembered";

  form = OpenWindow();
  EXPECT_EQ(Text(*form, "Edit1"), "7001");
  EXPECT_EQ(Text(*form, "Edit18"), "7002");
  EXPECT_EQ(Text(*form, "Edit22"), "7003");
  EXPECT_EQ(Text(*form, "Edit20"), "10000");
  EXPECT_TRUE(fMessages.empty());
}

TEST_F(TServerSettings, TheControlPortComesBackOnWithItsPort) {
  const QString port = QString::number(FindFreePort());
  auto form = OpenWindow();
  EXPECT_EQ(form->ControlPort(), nullptr) << "off until asked";
  // Instead of showing the dialog, the hook fills in the port and ticks the on box; returning true
  // accepts it.
  form->AskControlPort = [&](TControlPortDialog& dialog) {
    dialog.PortField()->setText(port);
    dialog.OnBox()->setChecked(true);
    return true;
  };
  form->findChild<QAction*>(QStringLiteral("ControlPortAction"))->trigger();
  ASSERT_NE(form->ControlPort(), nullptr);
  ASSERT_TRUE(form->ControlPort()->Active());
  form.reset();
  // The saved on state is what brings the control port back up when the window reopens.
  EXPECT_NE(RegistryText().find("\"CheckBoxControlPort\""), std::string::npos) << RegistryText();

  form = OpenWindow();
  EXPECT_EQ(Text(*form, "EditControlPort"), port);
  ASSERT_NE(form->ControlPort(), nullptr);
  EXPECT_TRUE(form->ControlPort()->Active());
  EXPECT_TRUE(fMessages.empty());
}

TEST_F(TServerSettings, AFieldThatCannotBeRestoredStopsTheRestButTheWindowOpens) {
  {
    std::ofstream out(RegistryFile());
    // Edit18 is stored as a dword rather than a string, so restoring it fails.
    out << "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_CURRENT_USER\\SOFTWARE\\QRT\\server\\Form1]\n"
           "\"Edit1\"=\"7101\"\n"
           "\"Edit18\"=dword:00000005\n"
           "\"Edit22\"=\"7103\"\n";
  }
  auto form = OpenWindow();
  // Restoring stops at the first bad field with one message naming it: Edit1 before it keeps its
  // stored value, Edit18 and Edit22 keep their defaults.
  ASSERT_EQ(fMessages.size(), 1u);
  EXPECT_NE(fMessages[0].find("Edit18"), std::string::npos) << fMessages[0];
  EXPECT_EQ(Text(*form, "Edit1"), "7101");
  EXPECT_EQ(Text(*form, "Edit18"), "6781");
  EXPECT_EQ(Text(*form, "Edit22"), "6781") << "fields after the failing one keep their defaults";
}

TEST_F(TServerSettings, AFileEditedIntoNonsenseIsReportedAndKept) {
  const std::string nonsense = "this is not a registry file\n[[[\n";
  {
    std::ofstream out(RegistryFile());
    out << nonsense;
  }
  auto form = OpenWindow();
  ASSERT_FALSE(fMessages.empty());
  EXPECT_NE(fMessages[0].find(RegistryFile().filename().string()), std::string::npos)
      << "the message names the file: " << fMessages[0];
  EXPECT_EQ(Text(*form, "Edit1"), "6771");
  fMessages.clear();
  // Closing tries to save, is refused with a message, and leaves the unreadable file exactly as it
  // was.
  form.reset();
  EXPECT_FALSE(fMessages.empty()) << "saving into the unreadable file is refused and shown";
  EXPECT_EQ(RegistryText(), nonsense) << "the file is never overwritten with less than it held";
}

TEST_F(TServerSettings, AnotherProgramSavingAtTheSameTimeLosesNothing) {
  // The other program writes its own key of the same file while this window
  // opens and closes again and again.
  std::atomic<bool> done = false;
  // Another writer fills 200 values under its own key of the same file while this window opens and
  // saves again and again.
  std::thread other([&] {
    auto client = TNIniFile::CreateRegistryEx("SOFTWARE\\QRT\\client");
    for (int i = 0; i < 200; ++i)
      client->WriteString("Form1", "Value" + std::to_string(i), std::to_string(i));
    done = true;
  });
  int rounds = 0;
  // At least five rounds, and more until the other writer is done, so that the saves overlap.
  while (!done || rounds < 5) {
    auto form = OpenWindow();
    SetText(*form, "Edit1", QString::number(8000 + rounds));
    form.reset();
    ++rounds;
  }
  other.join();

  auto client = TNIniFile::CreateRegistryEx("SOFTWARE\\QRT\\client");
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(client->ReadString("Form1", "Value" + std::to_string(i), ""), std::to_string(i));
  auto form = OpenWindow();
  // The last round saved 8000 + rounds - 1, and every value of the other key is still there, so
  // neither writer's save lost the other's.
  EXPECT_EQ(Text(*form, "Edit1"), QString::number(8000 + rounds - 1));
  EXPECT_TRUE(fMessages.empty());
}

}  // namespace
