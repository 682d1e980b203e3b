// labUser: stored properties, the caption rule and the resize rule.
#include "app/shell/lab_user.h"

#include <QApplication>
#include <QRadioButton>
#include <QResizeEvent>

#include "app/main/layout.h"

namespace tolvane::app {

namespace {

/// Writes `value` under `key` unless it equals `defaultValue`.
template <typename T>
void Store(QVariantMap& bag, const char* key, const T& value, const T& defaultValue) {
  if (value == defaultValue) {
    bag.remove(QString::fromLatin1(key));
  } else {
    bag.insert(QString::fromLatin1(key), QVariant::fromValue(value));
  }
}

template <typename T>
T Fetch(const QVariantMap& bag, const char* key, const T& defaultValue) {
  const auto it = bag.constFind(QString::fromLatin1(key));
  if (it == bag.constEnd() || !it->canConvert<T>()) return defaultValue;
  return it->value<T>();
}

}  // namespace

LabUser::LabUser(QWidget* parent) : QWidget(parent), Option1(new QRadioButton(this)) {
  setObjectName(QStringLiteral("labUser"));
  Option1->setObjectName(QStringLiteral("Option1"));
  // The control and its button are opaque in the toolkit's colours, as a plain control is.
  setAutoFillBackground(true);
  Option1->setAutoFillBackground(true);
  Option1->setFocusPolicy(Qt::NoFocus);
  Option1->setGeometry(Pixels(kOptionLeftTwips), 0, Pixels(kOptionExtraWidthTwips),
                       Pixels(kOptionHeightTwips));
  setFixedHeight(Pixels(kHeightTwips));
  font_ = DefaultFont();
}

QFont LabUser::DefaultFont() const {
  return parentWidget() ? parentWidget()->font() : QApplication::font();
}

int LabUser::Pixels(double twips) const { return TwipsToPixels(twips, logicalDpiX()); }

void LabUser::SetBackColor(std::uint32_t value) {
  Assign(backColor_, value, &LabUser::BackColorChanged, "BackColor");
}

void LabUser::SetForeColor(std::uint32_t value) {
  Assign(foreColor_, value, &LabUser::ForeColorChanged, "ForeColor");
}

void LabUser::SetEnabled(bool value) {
  Assign(enabled_, value, &LabUser::EnabledChanged, "Enabled");
}

void LabUser::SetFont(const QFont& value) { Assign(font_, value, &LabUser::FontChanged, "Font"); }

void LabUser::SetBackStyle(short value) {
  Assign(backStyle_, value, &LabUser::BackStyleChanged, "BackStyle");
}

void LabUser::SetBorderStyle(short value) {
  Assign(borderStyle_, value, &LabUser::BorderStyleChanged, "BorderStyle");
}

void LabUser::SetText(const QString& text) { Option1->setText(QStringLiteral("  ") + text); }

QString LabUser::Text() const { return Option1->text(); }

void LabUser::WriteProperties(QVariantMap& bag) const {
  Store<std::uint32_t>(bag, "BackColor", backColor_, 0);
  Store<std::uint32_t>(bag, "ForeColor", foreColor_, 0);
  Store<bool>(bag, "Enabled", enabled_, false);
  Store<QFont>(bag, "Font", font_, DefaultFont());
  Store<short>(bag, "BackStyle", backStyle_, 0);
  Store<short>(bag, "BorderStyle", borderStyle_, 0);
}

void LabUser::ReadProperties(const QVariantMap& bag) {
  backColor_ = Fetch<std::uint32_t>(bag, "BackColor", 0);
  foreColor_ = Fetch<std::uint32_t>(bag, "ForeColor", 0);
  enabled_ = Fetch<bool>(bag, "Enabled", false);
  font_ = Fetch<QFont>(bag, "Font", DefaultFont());
  backStyle_ = Fetch<short>(bag, "BackStyle", 0);
  borderStyle_ = Fetch<short>(bag, "BorderStyle", 0);
}

void LabUser::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Width + 100 twips, worked in twips so that the fraction of a pixel is not lost twice.
  const double widthTwips = width() * ExactTwipsPerPixel(logicalDpiX());
  Option1->resize(Pixels(widthTwips + kOptionExtraWidthTwips), Option1->height());
  // The height is held by the fixed height set at construction; a request for another height
  // never reaches the widget.
}

}  // namespace tolvane::app
