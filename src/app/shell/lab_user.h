// labUser: a one-line text label drawn by an option button whose mark lies outside the control.
#pragma once

#include <QFont>
#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <cstdint>

class QRadioButton;

namespace tolvane::app {

/// A reusable control that shows one line of text. Its one child, the option button `Option1`,
/// sits 234 twips left of the control so that its round mark is out of sight and only the
/// caption shows. The control keeps six stored properties that change nothing on screen; each
/// write stores the value and reports the change, by the property's own notify signal and by
/// `PropertyChanged` with the property's name. Sizes follow the control's logical dots per inch.
class LabUser : public QWidget {
  Q_OBJECT
  Q_PROPERTY(quint32 BackColor READ BackColor WRITE SetBackColor NOTIFY BackColorChanged)
  Q_PROPERTY(quint32 ForeColor READ ForeColor WRITE SetForeColor NOTIFY ForeColorChanged)
  Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled NOTIFY EnabledChanged)
  Q_PROPERTY(QFont Font READ Font WRITE SetFont NOTIFY FontChanged)
  Q_PROPERTY(short BackStyle READ BackStyle WRITE SetBackStyle NOTIFY BackStyleChanged)
  Q_PROPERTY(short BorderStyle READ BorderStyle WRITE SetBorderStyle NOTIFY BorderStyleChanged)
  Q_PROPERTY(QString Text READ Text WRITE SetText)

 public:
  /// Option button's place inside the control, in twips.
  static constexpr double kOptionLeftTwips = -234;
  static constexpr double kOptionHeightTwips = 598;
  /// The control's height, whatever height is asked for, in twips.
  static constexpr double kHeightTwips = 600;
  /// How much wider than the control the option button is, in twips.
  static constexpr double kOptionExtraWidthTwips = 100;

  /// A new instance with every property at its default; the `Font` default is the font of
  /// `parent` (the application font when there is none).
  explicit LabUser(QWidget* parent = nullptr);

  /// Colours as stored, &H00BBGGRR; default 0.
  std::uint32_t BackColor() const { return backColor_; }
  std::uint32_t ForeColor() const { return foreColor_; }
  /// A stored flag; it does not enable or disable the widget. Default false.
  bool Enabled() const { return enabled_; }
  /// A stored font; `Option1` keeps the toolkit's font. Default: the container's font.
  QFont Font() const { return font_; }
  short BackStyle() const { return backStyle_; }
  short BorderStyle() const { return borderStyle_; }

  void SetBackColor(std::uint32_t value);
  void SetForeColor(std::uint32_t value);
  void SetEnabled(bool value);
  void SetFont(const QFont& value);
  void SetBackStyle(short value);
  void SetBorderStyle(short value);

  /// Sets the caption of `Option1` to two spaces followed by `text`.
  void SetText(const QString& text);
  /// The caption of `Option1`: two spaces and the text last written.
  QString Text() const;

  /// Does nothing: none of the stored properties is drawn.
  void Refresh() {}

  /// Saves the six properties into `bag` under their names, leaving out every value that equals
  /// its default (a key already in `bag` for such a value is removed). `Text` is not saved.
  void WriteProperties(QVariantMap& bag) const;
  /// Loads the six properties from `bag`; a missing key gives the default. Loading is not a
  /// write: it sends no change notification.
  void ReadProperties(const QVariantMap& bag);

  QRadioButton* Option1;

 signals:
  void BackColorChanged();
  void ForeColorChanged();
  void EnabledChanged();
  void FontChanged();
  void BackStyleChanged();
  void BorderStyleChanged();
  /// Sent after every property write, with the property's name.
  void PropertyChanged(const QString& name);

 protected:
  /// The resize rule: `Option1` is as wide as the control plus 100 twips; the control's height
  /// is held at 600 twips.
  void resizeEvent(QResizeEvent* event) override;

 private:
  /// The container's font: the `Font` default.
  QFont DefaultFont() const;
  int Pixels(double twips) const;
  /// Stores a property's new value and reports the change under its name.
  template <typename T>
  void Assign(T& member, const T& value, void (LabUser::*changed)(), const char* name) {
    member = value;
    emit(this->*changed)();
    emit PropertyChanged(QLatin1String(name));
  }

  std::uint32_t backColor_ = 0;
  std::uint32_t foreColor_ = 0;
  bool enabled_ = false;
  QFont font_;
  short backStyle_ = 0;
  short borderStyle_ = 0;
};

}  // namespace tolvane::app
