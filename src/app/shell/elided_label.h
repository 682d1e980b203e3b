// A one-line label that shows a long text (a file's path) elided in the middle to fit its width,
// with the whole text in its tool tip.
#pragma once

#include <QLabel>
#include <QString>

namespace tolvane::app {

/// A QLabel for one line of plain text that never asks for more width than some 40 characters
/// and takes as little as 8: the layout gives it the room there is, and what does not fit is
/// elided, in the middle by default (the start and the end of a path say most). `text()` stays
/// the whole text; while it is cut, the tool tip holds all of it.
class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideMiddle);

  /// The widths the label asks for and takes at least, in average characters (40 and 8 unless
  /// set); never more than the whole text's.
  void SetHintCharacters(int hint, int minimum);

  /// Whether a text that does not fit is cut at its end after the last whole word that fits
  /// (for sentences), instead of by the elide mode (for paths). Off unless set.
  void SetWholeWords(bool wholeWords);

  /// The text as it shows at the label's width now.
  QString ShownText() const;
  /// Whether the text shown is cut.
  bool Elided() const { return ShownText() != text(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QSize Hint(int characters, QSize base) const;
  void FollowToolTip();

  Qt::TextElideMode mode_;
  int hintCharacters_ = 40;
  int minimumCharacters_ = 8;
  bool wholeWords_ = false;
};

}  // namespace tolvane::app
