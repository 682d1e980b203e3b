// The eliding label.
#include "app/shell/elided_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <algorithm>

namespace tolvane::app {
ElidedLabel::ElidedLabel(QWidget* parent, Qt::TextElideMode mode) : QLabel(parent), mode_(mode) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ElidedLabel::SetHintCharacters(int hint, int minimum) {
  hintCharacters_ = hint;
  minimumCharacters_ = minimum;
  updateGeometry();
}

void ElidedLabel::SetWholeWords(bool wholeWords) {
  if (wholeWords_ == wholeWords) return;
  wholeWords_ = wholeWords;
  update();
}

QString ElidedLabel::ShownText() const {
  const int room = std::max(0, contentsRect().width() - 2 * margin());
  const QFontMetrics metrics = fontMetrics();
  const QString whole = text();
  if (!wholeWords_ || metrics.horizontalAdvance(whole) <= room) {
    return metrics.elidedText(whole, wholeWords_ ? Qt::ElideRight : mode_, room);
  }
  // The most whole words that fit with the ellipsis after them; a first word too long for the
  // room is cut as any text is.
  const QString ellipsis(QChar(0x2026));
  QString shown;
  for (qsizetype end = whole.indexOf(QLatin1Char(' ')); end > 0;
       end = whole.indexOf(QLatin1Char(' '), end + 1)) {
    const QString words = whole.left(end);
    if (metrics.horizontalAdvance(words + ellipsis) > room) break;
    shown = words + ellipsis;
  }
  return shown.isEmpty() ? metrics.elidedText(whole, Qt::ElideRight, room) : shown;
}

QSize ElidedLabel::Hint(int characters, QSize base) const {
  const QFontMetrics metrics(font());
  const int width =
      std::min(metrics.horizontalAdvance(text()), metrics.averageCharWidth() * characters);
  const QMargins margins = contentsMargins();
  return {width + margins.left() + margins.right() + 2 * margin(), base.height()};
}

QSize ElidedLabel::sizeHint() const { return Hint(hintCharacters_, QLabel::sizeHint()); }

QSize ElidedLabel::minimumSizeHint() const {
  return Hint(minimumCharacters_, QLabel::minimumSizeHint());
}

bool ElidedLabel::event(QEvent* event) {
  // The tool tip follows the text and the width before it is asked for.
  if (event->type() == QEvent::ToolTip || event->type() == QEvent::Resize ||
      event->type() == QEvent::Show) {
    FollowToolTip();
  }
  return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  FollowToolTip();
  QPainter painter(this);
  const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  style()->drawItemText(&painter, room, QStyle::visualAlignment(layoutDirection(), alignment()),
                        palette(), isEnabled(), ShownText(), foregroundRole());
}

void ElidedLabel::FollowToolTip() {
  const QString tip = Elided() ? text() : QString();
  if (toolTip() != tip) setToolTip(tip);
}

}  // namespace tolvane::app
