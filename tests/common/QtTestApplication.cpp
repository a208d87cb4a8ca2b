#include <gtest/gtest.h>

#include <QApplication>

namespace {

// Widgets need one application object for the whole test program; every window
// test binary links this in.
class TQtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // A test binary run by hand shows no windows either.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (QApplication::instance() == nullptr) fApplication = new QApplication(fArgc, fArgv);
  }
  void TearDown() override {
    delete fApplication;
    fApplication = nullptr;
  }

 private:
  int fArgc = 1;
  char fName[16] = "window_tests";
  char* fArgv[2] = {fName, nullptr};
  QApplication* fApplication = nullptr;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TQtApplicationEnvironment);

}  // namespace
