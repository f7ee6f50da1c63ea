/*
 * Draws a line edit that shortens overlong text in the middle while it is read-only and without
 * the focus; in all other cases QLineEdit paints as usual. Whether the text fits is measured anew
 * at each paint, against the style's content rectangle. A change of text or size ends in Fit(),
 * which sets the whole text as the tooltip or clears it.
 */
#include <QFocusEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>

#include "VEKQtWidgets.h"

namespace vekqt {

ViewEditor::ViewEditor(QWidget* parent) : QLineEdit(parent) {
  connect(this, &QLineEdit::textChanged, this, [this] {
    // The size hint of a read-only box depends on its text, so the layout has to ask again.
    updateGeometry();
    Fit();
  });
}

QSize ViewEditor::sizeHint() const {
  QSize hint = QLineEdit::sizeHint();
  if (!isReadOnly()) return hint;
  const QFontMetrics metrics = fontMetrics();
  // QLineEdit's own hint holds 17 'x'.
  const int base = metrics.horizontalAdvance(QLatin1Char('x')) * 17;
  // With 'x' and the average character both 7 pixels wide and a text of 200, wanted is 207 and
  // base 119: the hint grows by 88. A short text leaves it as it was.
  const int wanted =
      std::min(metrics.horizontalAdvance(text()) + metrics.averageCharWidth(),
               metrics.averageCharWidth() * kWidest);
  hint.rwidth() += std::max(0, wanted - base);
  return hint;
}

void ViewEditor::paintEvent(QPaintEvent* event) {
  if (!Elided() || hasFocus()) {
    QLineEdit::paintEvent(event);
    return;
  }
  // The panel as QLineEdit draws it, the text where it would start.
  QPainter painter(this);
  QStyleOptionFrame panel;
  initStyleOption(&panel);
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
  const QRect line = TextRect();
  painter.setClipRect(line);
  painter.setPen(palette().color(foregroundRole()));
  const QFontMetrics metrics = fontMetrics();
  // Centres the line: 20 pixels of height and a font 15 high with ascent 12 put the baseline at 3
  // + 12 = 15.
  painter.drawText(
      QPoint(line.x(), line.y() + (line.height() - metrics.height() + 1) / 2 +
                           metrics.ascent()),
      metrics.elidedText(text(), Qt::ElideMiddle, line.width()));
}

void ViewEditor::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  Fit();
}

void ViewEditor::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  // The focus decides which of the two ways of painting applies, so the whole box is drawn again.
  update();
}

void ViewEditor::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  update();
}

QRect ViewEditor::TextRect() const {
  QStyleOptionFrame panel;
  initStyleOption(&panel);
  // QLineEdit keeps 2 pixels free on either side of its text.
  return style()
      ->subElementRect(QStyle::SE_LineEditContents, &panel, this)
      .marginsRemoved(textMargins())
      .adjusted(2, 0, -2, 0);
}

bool ViewEditor::Elided() const {
  return isReadOnly() &&
         fontMetrics().horizontalAdvance(text()) > TextRect().width();
}

void ViewEditor::Fit() {
  const QString tip = Elided() ? text() : QString();
  if (toolTip() != tip) setToolTip(tip);
}

}  // namespace vekqt
