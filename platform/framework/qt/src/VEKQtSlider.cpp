#include <QHBoxLayout>
#include <QHash>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <climits>
#include <cmath>

#include "VEKQtWidgets.h"

namespace vekqt {
namespace {

// The slider's value text, redrawn at every position report: each character
// is drawn once into a pixmap and the text is put together from those, so a
// report costs no text shaping. It paints its whole rectangle itself, so its
// parent needs no repaint underneath.
class ValueLabel : public QLabel {
 public:
  explicit ValueLabel(QWidget* parent) : QLabel(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().brush(backgroundRole()));
    const QString shown = text();
    int x = width();
    for (qsizetype i = shown.size(); i-- > 0;) {
      const QPixmap& glyph = Glyph(shown[i]);
      const qreal ratio = glyph.devicePixelRatio();
      const int w = static_cast<int>(glyph.width() / ratio);
      const int h = static_cast<int>(glyph.height() / ratio);
      x -= w;
      painter.drawPixmap(x, (height() - h) / 2, glyph);
    }
  }
  void changeEvent(QEvent* event) override {
    switch (event->type()) {
      case QEvent::EnabledChange:
      case QEvent::FontChange:
      case QEvent::PaletteChange:
      case QEvent::StyleChange:
        glyphs_.clear();
        break;
      default:
        break;
    }
    QLabel::changeEvent(event);
  }

 private:
  const QPixmap& Glyph(QChar c) {
    auto it = glyphs_.find(c);
    if (it != glyphs_.end()) return *it;
    const QFontMetrics metrics = fontMetrics();
    const qreal ratio = devicePixelRatioF();
    const QSize size(std::max(1, metrics.horizontalAdvance(c)),
                     std::max(1, metrics.height()));
    QPixmap glyph(size * ratio);
    glyph.setDevicePixelRatio(ratio);
    glyph.fill(Qt::transparent);
    QPainter painter(&glyph);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(QRect(QPoint(0, 0), size),
                     Qt::AlignLeft | Qt::AlignVCenter, QString(c));
    painter.end();
    return *glyphs_.insert(c, glyph);
  }

  QHash<QChar, QPixmap> glyphs_;
};

}  // namespace

// The knob of a position slider. A report moves the value by a fraction of
// a second, which on a long file leaves the knob on the same pixel: the
// slider is then not drawn again.
class PositionKnob : public QSlider {
 public:
  explicit PositionKnob(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

  // Sets the value without emitting the slider's signals, and redraws only
  // when the knob lands elsewhere on screen than where it was last drawn:
  // Qt's styles draw the groove's fill up to the knob, so the knob's
  // rectangle is all a value changes. The comparison is with the drawn
  // place, not the slider's own position: a key or page click has moved
  // that already when its action reaches the model, before anything is
  // drawn.
  void ShowPosition(int position) {
    const QSignalBlocker block(this);
    if (!isVisible() || !updatesEnabled()) {
      setValue(position);
      return;
    }
    if (position != value() || position != sliderPosition()) {
      setAttribute(Qt::WA_UpdatesDisabled, true);
      setValue(position);
      setAttribute(Qt::WA_UpdatesDisabled, false);
    }
    if (drawn_ < 0 || Handle(position) != Handle(drawn_)) update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    drawn_ = sliderPosition();
    QSlider::paintEvent(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    drawn_ = -1;  // the old place is on another scale
    QSlider::resizeEvent(event);
  }

 private:
  QRect Handle(int position) const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.sliderPosition = option.sliderValue = position;
    return style()->subControlRect(QStyle::CC_Slider, &option,
                                   QStyle::SC_SliderHandle, this);
  }

  int drawn_ = -1;
};

ViewSlider::ViewSlider(VEKDlgSlider* model, QWidget* parent)
    : QWidget(parent), model_(model) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  slider_ = new PositionKnob(this);
  slider_->setObjectName("slider");
  value_ = new ValueLabel(this);
  value_->setObjectName("value");
  value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // A fixed size: the text changes with every position report, and must
  // not make the dialog lay itself out again each time.
  value_->setFixedSize(value_->fontMetrics().horizontalAdvance("00000.000"),
                       value_->fontMetrics().height());
  layout->addWidget(slider_, 1);
  layout->addWidget(value_);
  setFocusProxy(slider_);
  connect(slider_, &QSlider::sliderMoved, this, [this](int position) {
    VEKDlgModel::DragSlider(model_, ValueAt(position));
  });
  connect(slider_, &QSlider::sliderReleased, this, [this] {
    VEKDlgModel::SetSliderByUser(model_, ValueAt(slider_->sliderPosition()));
  });
  // Keys, page clicks and the wheel move it without a drag: a release.
  connect(slider_, &QSlider::actionTriggered, this, [this](int action) {
    if (action == QAbstractSlider::SliderMove && slider_->isSliderDown())
      return;
    if (action == QAbstractSlider::SliderNoAction) return;
    VEKDlgModel::SetSliderByUser(model_, ValueAt(slider_->sliderPosition()));
  });
}

void ViewSlider::ShowRange() {
  const QSignalBlocker block(slider_);
  const unsigned int steps = model_->GetSteps();
  top_ = static_cast<int>(std::min<unsigned int>(steps, INT_MAX));
  slider_->setRange(0, top_);
  // Keys in steps a user sees: an arrow about a second (1 % of a file
  // shorter than 100 s), a page a tenth, Home and End the ends.
  const double seconds = static_cast<double>(model_->GetMaximum()) -
                         static_cast<double>(model_->GetMinimum());
  const double perSecond = seconds > 0 ? top_ / seconds : top_;
  const auto step = [](double value) {
    return static_cast<int>(
        std::clamp<double>(std::llround(value), 1, std::max(1, INT_MAX / 2)));
  };
  slider_->setSingleStep(step(std::min(perSecond, top_ / 100.0)));
  slider_->setPageStep(step(top_ / 10.0));
  ShowValue();
}

void ViewSlider::ShowValue() {
  const float value = model_->GetCurrentValue();
  const QString text =
      QString::number(static_cast<double>(value), 'f',
                      std::clamp(model_->GetDecimalPoint(), 0, 9));
  if (text != value_->text()) value_->setText(text);
  // The user's hand wins over position reports while it holds the knob.
  if (slider_->isSliderDown()) return;
  slider_->ShowPosition(PositionOf(value));
}

float ViewSlider::ValueAt(int position) const {
  const float low = model_->GetMinimum();
  const float high = model_->GetMaximum();
  if (top_ <= 0) return low;
  return low +
         (high - low) * static_cast<float>(position) / static_cast<float>(top_);
}

int ViewSlider::PositionOf(float value) const {
  const double low = model_->GetMinimum();
  const double high = model_->GetMaximum();
  if (top_ <= 0 || high == low) return 0;
  const double at = std::llround((value - low) / (high - low) * top_);
  return static_cast<int>(std::clamp<double>(at, 0, top_));
}

}  // namespace vekqt
