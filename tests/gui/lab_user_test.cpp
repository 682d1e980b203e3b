// labUser: the caption rule, the resize rule, the stored properties, their notification and
// their saved form.
#include "app/shell/lab_user.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMetaProperty>
#include <QRadioButton>
#include <QSignalSpy>
#include <memory>

#include "app/main/layout.h"

namespace tolvane::app {
namespace {

int Px(double twips) { return TwipsToPixels(twips, 96); }

class LabUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    containerFont.setFamily("DejaVu Serif");
    containerFont.setPointSize(13);
    container.setFont(containerFont);
    label = new LabUser(&container);
  }

  QFont containerFont;
  QWidget container;
  LabUser* label = nullptr;  // owned by the container
};

/// One property with a value other than its default.
struct PropertyCase {
  const char* name;
  QVariant changed;
};

std::vector<PropertyCase> ChangedValues() {
  QFont other("DejaVu Sans Mono", 21);
  other.setItalic(true);
  return {
      {"BackColor", QVariant::fromValue<quint32>(0x00FF8000)},
      {"ForeColor", QVariant::fromValue<quint32>(0x000000FF)},
      {"Enabled", QVariant(true)},
      {"Font", QVariant::fromValue(other)},
      {"BackStyle", QVariant::fromValue<short>(1)},
      {"BorderStyle", QVariant::fromValue<short>(1)},
  };
}

TEST_F(LabUserTest, ShowsTheTextWithTwoSpacesInFront) {
  EXPECT_EQ(label->Option1->objectName(), "Option1");
  for (const QString& text :
       {QStringLiteral("abc"), QStringLiteral("https://tolvane.org"), QStringLiteral("")}) {
    label->SetText(text);
    EXPECT_EQ(label->Option1->text(), "  " + text);
    EXPECT_EQ(label->Text(), "  " + text);
  }
}

TEST_F(LabUserTest, OptionButtonSitsLeftOfTheControl) {
  EXPECT_EQ(label->Option1->pos(), QPoint(Px(-234), 0));
  EXPECT_EQ(label->Option1->height(), Px(598));
}

TEST_F(LabUserTest, ResizeHoldsTheHeightAndWidensTheOptionButton) {
  struct Case {
    double width, height;  // twips asked for
  };
  // Qt delivers a hidden widget's resize when it is shown; the control is shown in its window.
  container.show();
  // Widths of whole pixels at 96 dpi, so the 100 twips are the only fraction.
  for (const Case& c : {Case{3000, 900}, Case{4500, 300}, Case{6000, 600}}) {
    SCOPED_TRACE(c.width);
    label->resize(Px(c.width), Px(c.height));
    EXPECT_EQ(label->size(), QSize(Px(c.width), Px(600)));
    EXPECT_EQ(label->Option1->width(), Px(c.width + 100));
  }
}

TEST_F(LabUserTest, StartsWithTheDefaults) {
  EXPECT_EQ(label->BackColor(), 0u);
  EXPECT_EQ(label->ForeColor(), 0u);
  EXPECT_FALSE(label->Enabled());
  EXPECT_EQ(label->Font(), containerFont);
  EXPECT_EQ(label->BackStyle(), 0);
  EXPECT_EQ(label->BorderStyle(), 0);
  LabUser alone;
  EXPECT_EQ(alone.Font(), QApplication::font());
}

TEST_F(LabUserTest, EachWriteStoresAndReportsItsProperty) {
  const QPalette shown = label->Option1->palette();
  const QFont shownFont = label->Option1->font();
  for (const PropertyCase& c : ChangedValues()) {
    SCOPED_TRACE(c.name);
    const QMetaObject* meta = label->metaObject();
    const QMetaProperty property = meta->property(meta->indexOfProperty(c.name));
    ASSERT_TRUE(property.isValid());
    ASSERT_TRUE(property.hasNotifySignal());
    QSignalSpy own(label, property.notifySignal());
    QSignalSpy named(label, &LabUser::PropertyChanged);
    ASSERT_TRUE(label->setProperty(c.name, c.changed));
    EXPECT_EQ(label->property(c.name), c.changed);
    EXPECT_EQ(own.count(), 1);
    ASSERT_EQ(named.count(), 1);
    EXPECT_EQ(named.at(0).at(0).toString(), c.name);
  }
  // Nothing on screen follows the stored properties.
  EXPECT_EQ(label->Option1->palette(), shown);
  EXPECT_EQ(label->Option1->font(), shownFont);
  EXPECT_TRUE(label->isEnabled());
}

TEST_F(LabUserTest, SavesOnlyValuesThatDifferFromTheirDefaults) {
  QVariantMap bag;
  label->SetText("not saved");
  label->WriteProperties(bag);
  EXPECT_TRUE(bag.isEmpty()) << bag.keys().join(',').toStdString();

  for (const PropertyCase& c : ChangedValues()) {
    SCOPED_TRACE(c.name);
    LabUser one(&container);
    one.setProperty(c.name, c.changed);
    QVariantMap saved;
    one.WriteProperties(saved);
    EXPECT_EQ(saved.keys(), QStringList{c.name});
    EXPECT_EQ(saved.value(c.name), c.changed);

    // Put back to its default, the key goes away on the next save.
    LabUser fresh(&container);
    one.setProperty(c.name, fresh.property(c.name));
    one.WriteProperties(saved);
    EXPECT_TRUE(saved.isEmpty());
  }
}

TEST_F(LabUserTest, LoadsSavedValuesAndDefaultsForMissingKeys) {
  QVariantMap bag;
  for (const PropertyCase& c : ChangedValues()) label->setProperty(c.name, c.changed);
  label->WriteProperties(bag);
  EXPECT_EQ(bag.size(), 6);

  LabUser loaded(&container);
  QSignalSpy named(&loaded, &LabUser::PropertyChanged);
  loaded.ReadProperties(bag);
  for (const PropertyCase& c : ChangedValues()) {
    EXPECT_EQ(loaded.property(c.name), c.changed) << c.name;
  }
  EXPECT_EQ(named.count(), 0);

  // A design that saved no keys loads every default.
  loaded.ReadProperties(QVariantMap{});
  EXPECT_EQ(loaded.BackColor(), 0u);
  EXPECT_EQ(loaded.ForeColor(), 0u);
  EXPECT_FALSE(loaded.Enabled());
  EXPECT_EQ(loaded.Font(), containerFont);
  EXPECT_EQ(loaded.BackStyle(), 0);
  EXPECT_EQ(loaded.BorderStyle(), 0);
}

}  // namespace
}  // namespace tolvane::app
