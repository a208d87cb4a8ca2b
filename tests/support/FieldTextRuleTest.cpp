// The rule that keeps characters a message cannot carry out of the windows' fields.
#include <gtest/gtest.h>

#include <QIntValidator>
#include <QLineEdit>
#include <QWidget>

#include "ControlValuesQt.h"

namespace {

TEST(KeepUncarriedTextOut, FieldsRefuseWhatAMessageCannotCarryAndSayWhy) {
  QWidget form;
  auto* text = new QLineEdit(&form);
  text->setObjectName("Edit15");
  auto* port = new QLineEdit(&form);
  port->setObjectName("Edit1");
  auto* own = new QIntValidator(0, 65535, port);
  port->setValidator(own);
  // Applied after the port field already has its own validator, to check that the rule leaves it
  // in place.
  KeepUncarriedTextOut(&form);
  int rejected = 0;
  QObject::connect(text, &QLineEdit::inputRejected, [&rejected] { ++rejected; });

  // An accented letter and a tab both pass, so the text is kept whole and nothing is signalled.
  text->insert(QString::fromUtf8("caf\xC3\xA9\t1"));
  EXPECT_EQ(text->text().toStdString(), "caf\xC3\xA9\t1");
  EXPECT_EQ(rejected, 0);
  for (const char* paste : {"a\x01"
                            "b",
                            "\x1F", "x\x7F\xEF\xBF\xBF"}) {
    // Each paste holds at least one refused character, and the whole paste is dropped rather than
    // filtered, leaving the earlier text unchanged.
    text->insert(QString::fromUtf8(paste));
    EXPECT_EQ(text->text().toStdString(), "caf\xC3\xA9\t1") << paste;
  }
  // One inputRejected signal for each refused paste.
  EXPECT_EQ(rejected, 3);
  EXPECT_EQ(port->validator(), own) << "a field's own check stays";
}

}  // namespace
