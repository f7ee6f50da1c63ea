#include "VEKQtView.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

#include "VEKDialog.h"
#include "VEKDlgDialog.h"
#include "VEKDlgEditor.h"
#include "VEKDlgFrame.h"
#include "VEKDlgLabel.h"
#include "VEKDlgModel.h"
#include "VEKDlgNotify.h"
#include "VEKDlgPushButton.h"
#include "VEKDlgSelectorList.h"
#include "VEKDlgSlider.h"
#include "VEKMainLoop.h"

namespace {

QString ToQt(const VEKUnicodeString& text) {
  return QString::fromStdString(text.str());
}

bool Is(const char* property, const char* name) {
  return std::strcmp(property, name) == 0;
}

// Runs the main-thread queue from the Qt event loop. The queue's wake-up
// hook may fire on any thread; at most one event is in flight, and a post
// that arrives while it is being handled posts the next one.
class Pump : public QObject {
 public:
  static Pump* Get() {
    // Never deleted: a worker may still be inside the hook while the view
    // goes away, so the object it posts to must outlive every view.
    static Pump* pump = new Pump;
    return pump;
  }
  static void Hook(void* data) { static_cast<Pump*>(data)->Post(); }
  void Post() {
    if (!posted_.exchange(true, std::memory_order_acq_rel))
      QCoreApplication::postEvent(this, new QEvent(Type()));
  }

 protected:
  bool event(QEvent* event) override {
    if (event->type() != Type()) return QObject::event(event);
    posted_.store(false, std::memory_order_release);
    VEKMainLoop::ProcessPending();
    return true;
  }

 private:
  static QEvent::Type Type() {
    static const QEvent::Type type =
        static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  std::atomic<bool> posted_{false};
};

// A dialog's window: the user's close goes to the model, which decides.
class ViewDialog : public QDialog {
 public:
  ViewDialog(VEKDlgDialog* model, QWidget* parent)
      : QDialog(parent), model_(model) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    if (VEKDlgModel::IsLiveWindow(model_))
      VEKDlgModel::CloseWindowByUser(model_);
  }
  // Escape: the dialog's own way out, when it has one.
  void reject() override {
    if (!VEKDlgModel::IsLiveWindow(model_)) return;
    const int buttons = model_->GetStandardButtons();
    if ((buttons & VEKDlgButtonCancel) != 0) {
      VEKDlgModel::CancelDialog(model_);
    } else if ((buttons & VEKDlgButtonClose) != 0) {
      VEKDlgModel::CloseDialog(model_);
    }
  }

 private:
  VEKDlgDialog* model_;
};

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

// A slider over frames: one step per frame, the value shown in seconds.
class ViewSlider : public QWidget {
 public:
  ViewSlider(VEKDlgSlider* model, QWidget* parent)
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

  void ShowRange() {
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

  void ShowValue() {
    const float value = model_->GetCurrentValue();
    const QString text =
        QString::number(static_cast<double>(value), 'f',
                        std::clamp(model_->GetDecimalPoint(), 0, 9));
    if (text != value_->text()) value_->setText(text);
    // The user's hand wins over position reports while it holds the knob.
    if (slider_->isSliderDown()) return;
    slider_->ShowPosition(PositionOf(value));
  }

 private:
  float ValueAt(int position) const {
    const float low = model_->GetMinimum();
    const float high = model_->GetMaximum();
    if (top_ <= 0) return low;
    return low + (high - low) * static_cast<float>(position) /
                     static_cast<float>(top_);
  }
  int PositionOf(float value) const {
    const double low = model_->GetMinimum();
    const double high = model_->GetMaximum();
    if (top_ <= 0 || high == low) return 0;
    const double at = std::llround((value - low) / (high - low) * top_);
    return static_cast<int>(std::clamp<double>(at, 0, top_));
  }

  VEKDlgSlider* model_;
  PositionKnob* slider_;
  QLabel* value_;
  int top_ = 0;
};

// A value box. A read-only one asks for the width of its text, up to about
// a hundred characters, so that its window opens wide enough for it; a
// longer text is drawn elided in the middle, whole in the tooltip, and
// scrolls as usual while the box has the focus. Its text stays whole.
class ViewEditor : public QLineEdit {
 public:
  explicit ViewEditor(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::textChanged, this, [this] {
      updateGeometry();
      Fit();
    });
  }

  QSize sizeHint() const override {
    QSize hint = QLineEdit::sizeHint();
    if (!isReadOnly()) return hint;
    const QFontMetrics metrics = fontMetrics();
    // QLineEdit's own hint holds 17 'x'.
    const int base = metrics.horizontalAdvance(QLatin1Char('x')) * 17;
    const int wanted =
        std::min(metrics.horizontalAdvance(text()) + metrics.averageCharWidth(),
                 metrics.averageCharWidth() * kWidest);
    hint.rwidth() += std::max(0, wanted - base);
    return hint;
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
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
    painter.drawText(
        QPoint(line.x(), line.y() + (line.height() - metrics.height() + 1) / 2 +
                             metrics.ascent()),
        metrics.elidedText(text(), Qt::ElideMiddle, line.width()));
  }
  void resizeEvent(QResizeEvent* event) override {
    QLineEdit::resizeEvent(event);
    Fit();
  }
  void focusInEvent(QFocusEvent* event) override {
    QLineEdit::focusInEvent(event);
    update();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    update();
  }

 private:
  static constexpr int kWidest = 110;  // average characters

  QRect TextRect() const {
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    // QLineEdit keeps 2 pixels free on either side of its text.
    return style()
        ->subElementRect(QStyle::SE_LineEditContents, &panel, this)
        .marginsRemoved(textMargins())
        .adjusted(2, 0, -2, 0);
  }
  bool Elided() const {
    return isReadOnly() &&
           fontMetrics().horizontalAdvance(text()) > TextRect().width();
  }
  void Fit() {
    const QString tip = Elided() ? text() : QString();
    if (toolTip() != tip) setToolTip(tip);
  }
};

struct Entry {
  VEKDialog* window = nullptr;
  QWidget* widget = nullptr;
  // Where the children's widgets go (dialogs and frames); null for a leaf.
  QWidget* host = nullptr;
  QGridLayout* grid = nullptr;
  // A dialog whose controls were all insensitive when it opened.
  bool focusPending = false;
};

int CharacterWidth(const QWidget* widget, int characters) {
  return widget->fontMetrics().averageCharWidth() * characters;
}

}  // namespace

struct VEKQtView::Impl {
  std::unordered_map<const VEKDialog*, Entry> entries;
  std::unordered_map<const QWidget*, VEKDialog*> windows;
  int listener = 0;
  bool updating = false;

  Entry* Find(const VEKDialog* window) {
    auto it = entries.find(window);
    return it == entries.end() ? nullptr : &it->second;
  }

  void OnChange(VEKDialog* window, const char* property) {
    if (Is(property, "constructed")) {
      Build(window);
      return;
    }
    if (Is(property, "destroyed")) {
      Drop(window);
      return;
    }
    if (Entry* entry = Find(window)) Refresh(*entry, property);
  }

  void Build(VEKDialog* window) {
    if (Find(window) != nullptr) return;
    Entry entry;
    entry.window = window;
    Entry* parent = Find(window->GetParentWindow());
    QWidget* host = parent != nullptr ? parent->host : nullptr;
    if (auto* dialog = dynamic_cast<VEKDlgDialog*>(window)) {
      BuildDialog(entry, dialog, parent != nullptr ? parent->widget : nullptr);
    } else if (host == nullptr) {
      return;  // no window to draw it in
    } else if (auto* button = dynamic_cast<VEKDlgPushButton*>(window)) {
      auto* widget = new QPushButton(host);
      widget->setAutoDefault(false);
      QObject::connect(widget, &QPushButton::clicked, widget,
                       [button] { VEKDlgModel::Press(button); });
      entry.widget = widget;
    } else if (dynamic_cast<VEKDlgLabel*>(window) != nullptr) {
      entry.widget = new QLabel(host);
    } else if (auto* slider = dynamic_cast<VEKDlgSlider*>(window)) {
      entry.widget = new ViewSlider(slider, host);
    } else if (auto* editor = dynamic_cast<VEKDlgEditor*>(window)) {
      auto* widget = new ViewEditor(host);
      QObject::connect(widget, &QLineEdit::textEdited, widget,
                       [this, editor](const QString& text) {
                         if (!VEKDlgModel::EditText(
                                 editor, VEKUnicodeString(text.toStdString())))
                           Refresh(*Find(editor), "text");
                       });
      entry.widget = widget;
    } else if (dynamic_cast<VEKDlgFrame*>(window) != nullptr) {
      auto* widget = new QGroupBox(host);
      entry.widget = widget;
      entry.host = widget;
      entry.grid = new QGridLayout(widget);
    } else if (auto* list = dynamic_cast<VEKDlgSelectorList*>(window)) {
      auto* widget = new QListWidget(host);
      widget->setSelectionMode(QAbstractItemView::SingleSelection);
      QObject::connect(widget, &QListWidget::itemSelectionChanged, widget,
                       [this, list, widget] {
                         if (updating) return;
                         const auto selected = widget->selectedItems();
                         const int row =
                             selected.isEmpty() ? -1 : widget->row(selected[0]);
                         if (!VEKDlgModel::SelectLine(list, row))
                           Refresh(*Find(list), "selection");
                       });
      entry.widget = widget;
    }
    if (entry.widget == nullptr) return;  // notices and plain windows
    entry.widget->setObjectName(ToQt(window->GetName()));
    entries[window] = entry;
    windows[entry.widget] = window;
    Entry& stored = entries[window];
    for (const char* property :
         {"title", "sensitivity", "range", "text", "width", "height", "lines",
          "selection", "visibility"})
      Refresh(stored, property);
    if (parent != nullptr && dynamic_cast<VEKDlgDialog*>(window) == nullptr)
      Layout(*parent);
  }

  void BuildDialog(Entry& entry, VEKDlgDialog* dialog, QWidget* parentWidget) {
    QWidget* owner = parentWidget != nullptr ? parentWidget->window() : nullptr;
    auto* widget = new ViewDialog(dialog, owner);
    widget->setWindowModality(dialog->IsModal() ? Qt::ApplicationModal
                                                : Qt::NonModal);
    auto* layout = new QVBoxLayout(widget);
    auto* content = new QWidget(widget);
    content->setObjectName("content");
    entry.grid = new QGridLayout(content);
    entry.grid->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    const int buttons = dialog->GetStandardButtons();
    if (buttons != 0) {
      auto* box = new QDialogButtonBox(widget);
      box->setObjectName("buttons");
      const struct {
        int bit;
        QDialogButtonBox::StandardButton button;
        bool (*action)(VEKDlgDialog*);
      } kStandard[] = {
          {VEKDlgButtonOK, QDialogButtonBox::Ok, &VEKDlgModel::ConfirmDialog},
          {VEKDlgButtonCancel, QDialogButtonBox::Cancel,
           &VEKDlgModel::CancelDialog},
          {VEKDlgButtonClose, QDialogButtonBox::Close,
           &VEKDlgModel::CloseDialog},
      };
      for (const auto& standard : kStandard) {
        if ((buttons & standard.bit) == 0) continue;
        // A lone Cancel has nothing to take back: the window offers to
        // close, with the same notification.
        QPushButton* button = box->addButton(buttons == VEKDlgButtonCancel
                                                 ? QDialogButtonBox::Close
                                                 : standard.button);
        button->setAutoDefault(false);
        // Return means OK wherever the focus is (the controls' buttons
        // take Space only), or Close where that is all there is.
        if (standard.bit == VEKDlgButtonOK || buttons == VEKDlgButtonCancel)
          button->setDefault(true);
        const auto action = standard.action;
        QObject::connect(button, &QPushButton::clicked, button,
                         [dialog, action] { action(dialog); });
      }
      layout->addWidget(box);
    }
    entry.widget = widget;
    entry.host = content;
  }

  void Drop(VEKDialog* window) {
    auto it = entries.find(window);
    if (it == entries.end()) return;
    QWidget* widget = it->second.widget;
    windows.erase(widget);
    entries.erase(it);
    // Later: the user's input that led here may still be on the stack of
    // this widget's own signal.
    widget->hide();
    widget->deleteLater();
  }

  void Refresh(Entry& entry, const char* property) {
    VEKDialog* window = entry.window;
    QWidget* widget = entry.widget;
    if (Is(property, "title")) {
      const QString title = ToQt(window->GetTitle());
      if (auto* button = qobject_cast<QPushButton*>(widget)) {
        button->setText(title);
      } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(title);
      } else if (auto* box = qobject_cast<QGroupBox*>(widget)) {
        box->setTitle(title);
      } else if (auto* dialog = dynamic_cast<VEKDlgDialog*>(window)) {
        widget->setWindowTitle(WindowTitle(dialog));
      }
    } else if (Is(property, "document")) {
      RefreshWindowTitles(window);
    } else if (Is(property, "sensitivity")) {
      widget->setEnabled(window->GetSensitivity() == VEKSensitive);
      if (widget->isEnabled()) FocusWhenSensitive(window);
    } else if (Is(property, "visibility")) {
      if (dynamic_cast<VEKDlgDialog*>(window) != nullptr) {
        if (window->IsShown()) {
          // Resource titles follow the most derived class, which was not
          // built yet when the window was.
          RefreshTitles(window);
          OrderFocus(entry);
          FitTitle(widget);
          widget->show();
          widget->raise();
          widget->activateWindow();
        } else {
          widget->hide();
        }
      } else {
        widget->setVisible(window->GetVisibility() == VEKShown);
      }
    } else if (Is(property, "grid")) {
      if (Entry* parent = Find(window->GetParentWindow())) Layout(*parent);
    } else if (Is(property, "attachment")) {
      Layout(entry);
    } else if (auto* slider = dynamic_cast<ViewSlider*>(widget)) {
      if (Is(property, "range") || Is(property, "decimals")) {
        slider->ShowRange();
      } else if (Is(property, "value")) {
        slider->ShowValue();
      }
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      auto* editor = static_cast<VEKDlgEditor*>(window);
      if (Is(property, "text")) {
        // A user's edit comes back as a text change: the box already shows
        // it, and its cursor must stay where the user types.
        const QString text = ToQt(editor->GetText());
        if (edit->text() != text) {
          edit->setText(text);
          edit->setCursorPosition(0);
        }
      } else if (Is(property, "width")) {
        const int characters = editor->GetVisibleTextWidth();
        if (characters > 0)
          edit->setMinimumWidth(CharacterWidth(edit, characters + 2));
      }
      if (edit->isReadOnly() != editor->IsReadOnly()) {
        edit->setReadOnly(editor->IsReadOnly());
        edit->updateGeometry();
      }
    } else if (auto* view = qobject_cast<QListWidget*>(widget)) {
      RefreshList(static_cast<VEKDlgSelectorList*>(window), view, property);
    }
  }

  void RefreshTitles(VEKDialog* window) {
    if (Entry* entry = Find(window)) Refresh(*entry, "title");
    for (VEKDialog* child : window->GetChildWindows()) {
      if (dynamic_cast<VEKDlgDialog*>(child) == nullptr) RefreshTitles(child);
    }
  }

  // The dialog's title with the name of the file it is about in front, so
  // that windows of different files can be told apart.
  static QString WindowTitle(VEKDlgDialog* dialog) {
    QString title = ToQt(dialog->GetTitle());
    for (VEKDialog* at = dialog; at != nullptr; at = at->GetParentWindow()) {
      auto* about = dynamic_cast<VEKDlgDialog*>(at);
      if (about == nullptr || about->GetDocumentPath().Length() == 0) continue;
      const QString name =
          QFileInfo(QString::fromStdString(about->GetDocumentPath().str()))
              .fileName();
      if (name.isEmpty()) break;
      return title.isEmpty() ? name
                             : name + QString::fromUtf8(" \u2013 ") + title;
    }
    return title;
  }

  // The window titles of `window` and of the dialogs inside it, which name
  // its file unless they have their own.
  void RefreshWindowTitles(VEKDialog* window) {
    if (dynamic_cast<VEKDlgDialog*>(window) != nullptr) {
      if (Entry* entry = Find(window)) {
        Refresh(*entry, "title");
        if (window->IsShown()) FitTitle(entry->widget, false);
      }
    }
    for (VEKDialog* child : window->GetChildWindows())
      RefreshWindowTitles(child);
  }

  // A new window opens wide enough for a window manager to show its whole
  // title, file name included, beside its buttons (some 160 pixels of them
  // and the frame's margins); a title that grows later, the file named once
  // the window is open, widens it as much.
  static void FitTitle(QWidget* window, bool opening = true) {
    if (opening) {
      if (window->testAttribute(Qt::WA_Resized)) return;  // sized already
      window->adjustSize();
    }
    QFont bold = window->font();
    bold.setBold(true);
    const int wanted =
        QFontMetrics(bold).horizontalAdvance(window->windowTitle()) + 160;
    if (window->width() < wanted) window->resize(wanted, window->height());
  }

  // The widgets that take the focus inside `host`, in the order of its
  // grid: row by row, left to right, into frames.
  static void FocusOrder(QWidget* host, std::vector<QWidget*>& order) {
    auto* grid = qobject_cast<QGridLayout*>(host->layout());
    if (grid == nullptr) return;
    std::vector<std::pair<std::pair<int, int>, QWidget*>> cells;
    for (int i = 0; i < grid->count(); ++i) {
      QWidget* widget = grid->itemAt(i)->widget();
      if (widget == nullptr) continue;
      int row = 0, column = 0, rows = 0, columns = 0;
      grid->getItemPosition(i, &row, &column, &rows, &columns);
      cells.push_back({{row, column}, widget});
    }
    std::stable_sort(
        cells.begin(), cells.end(),
        [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& cell : cells) {
      QWidget* widget = cell.second;
      if (qobject_cast<QGroupBox*>(widget) != nullptr) {
        FocusOrder(widget, order);
      } else if (QWidget* proxy = widget->focusProxy()) {
        order.push_back(proxy);
      } else if ((widget->focusPolicy() & Qt::TabFocus) != 0) {
        order.push_back(widget);
      }
    }
  }

  // Tab goes through a dialog as it is laid out, its controls and then its
  // own buttons; a new window has the focus on its first control the user
  // can reach (a player on Play, the format list on its preset line).
  void OrderFocus(Entry& dialog) {
    if (dialog.host == nullptr) return;
    std::vector<QWidget*> controls, buttons;
    FocusTargets(dialog, controls, buttons);
    std::vector<QWidget*> order = controls;
    order.insert(order.end(), buttons.begin(), buttons.end());
    for (std::size_t i = 1; i < order.size(); ++i)
      QWidget::setTabOrder(order[i - 1], order[i]);
    QWidget* focused = dialog.widget->focusWidget();
    if (focused != nullptr && focused->isEnabled() &&
        focused->isVisibleTo(dialog.widget))
      return;
    PlaceFocus(dialog);
  }

  static void FocusTargets(Entry& dialog, std::vector<QWidget*>& controls,
                           std::vector<QWidget*>& buttons) {
    FocusOrder(dialog.host, controls);
    if (auto* box = dialog.widget->findChild<QDialogButtonBox*>(
            "buttons", Qt::FindDirectChildrenOnly)) {
      for (QAbstractButton* button : box->buttons()) buttons.push_back(button);
    }
  }

  // The focus goes to the first control to act on. While every one waits
  // for something (a recorder before its format is chosen), it goes to the
  // first that becomes sensitive. A window of boxes the user can only read
  // starts on its own buttons.
  void PlaceFocus(Entry& dialog) {
    std::vector<QWidget*> controls, buttons;
    FocusTargets(dialog, controls, buttons);
    dialog.focusPending = false;
    for (QWidget* widget : controls) {
      auto* edit = qobject_cast<QLineEdit*>(widget);
      if (!widget->isVisibleTo(dialog.widget) ||
          (edit != nullptr && edit->isReadOnly()))
        continue;
      if (widget->isEnabled()) {
        widget->setFocus(Qt::OtherFocusReason);
        return;
      }
      dialog.focusPending = true;
    }
    if (dialog.focusPending) return;
    for (QWidget* widget : buttons) {
      if (widget->isEnabled() && widget->isVisibleTo(dialog.widget)) {
        widget->setFocus(Qt::OtherFocusReason);
        return;
      }
    }
  }

  // A control became sensitive in a window still waiting to place its
  // focus.
  void FocusWhenSensitive(VEKDialog* control) {
    for (VEKDialog* at = control->GetParentWindow(); at != nullptr;
         at = at->GetParentWindow()) {
      if (dynamic_cast<VEKDlgDialog*>(at) == nullptr) continue;
      Entry* dialog = Find(at);
      if (dialog != nullptr && dialog->focusPending) PlaceFocus(*dialog);
      return;
    }
  }

  void RefreshList(VEKDlgSelectorList* list, QListWidget* view,
                   const char* property) {
    const bool wasUpdating = updating;
    updating = true;
    if (Is(property, "lines")) {
      view->clear();
      for (int i = 0; i < list->GetLineCount(); ++i)
        view->addItem(ToQt(list->GetLine(i)));
      property = "selection";
    }
    if (Is(property, "selection")) {
      std::vector<int> rows(static_cast<std::size_t>(list->GetLineCount()));
      const int n = list->GetSelect(rows.data(), static_cast<int>(rows.size()));
      view->clearSelection();
      for (int i = 0; i < n; ++i) {
        if (QListWidgetItem* item =
                view->item(rows[static_cast<std::size_t>(i)])) {
          item->setSelected(true);
          if (i != 0) continue;
          // The keys move on from the selected line.
          view->selectionModel()->setCurrentIndex(
              view->indexFromItem(item), QItemSelectionModel::NoUpdate);
          view->scrollToItem(item);
        }
      }
    } else if (Is(property, "width") || Is(property, "height")) {
      const int characters = std::max(list->GetVisibleTextWidth(), 8);
      const int lines = std::max(list->GetVisibleTextHeight(), 1);
      const int frame = 2 * view->frameWidth();
      view->setMinimumWidth(
          CharacterWidth(view, characters + 2) + frame +
          view->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
      view->setMinimumHeight(lines * (view->fontMetrics().height() + 2) +
                             frame);
    }
    updating = wasUpdating;
  }

  // Places the children of a dialog by their grid constraints and those of a
  // frame by its attachment rows; unplaced children follow in rows of their
  // own, in creation order.
  void Layout(Entry& container) {
    if (container.grid == nullptr) return;
    std::vector<Entry*> children;
    for (VEKDialog* child : container.window->GetChildWindows()) {
      Entry* entry = Find(child);
      if (entry != nullptr && entry->widget->parentWidget() == container.host)
        children.push_back(entry);
    }
    for (Entry* child : children) container.grid->removeWidget(child->widget);
    std::map<const VEKDialog*, std::pair<int, int>> cells;
    if (auto* frame = dynamic_cast<VEKDlgFrame*>(container.window)) {
      for (const auto& [row, attachment] : frame->GetHorizontalAttachments()) {
        int column = 0;
        for (VEKDialog* control : attachment.controls)
          cells.emplace(control, std::make_pair(row, column++));
      }
      for (const auto& [column, attachment] : frame->GetVerticalAttachments()) {
        int row = 0;
        for (VEKDialog* control : attachment.controls)
          cells.emplace(control, std::make_pair(row++, column));
      }
    }
    int next = 0;
    for (Entry* child : children) {
      const VEKGridConstraints& grid = child->window->GetGridConstraints();
      auto cell = cells.find(child->window);
      if (cell != cells.end()) {
        next = std::max(next, cell->second.first + 1);
      } else if (grid.placed) {
        next = std::max(next, grid.row + std::max(grid.rows, 1));
      }
    }
    for (Entry* child : children) {
      const VEKGridConstraints& grid = child->window->GetGridConstraints();
      auto cell = cells.find(child->window);
      if (cell != cells.end()) {
        container.grid->addWidget(child->widget, cell->second.first,
                                  cell->second.second);
      } else if (grid.placed) {
        container.grid->addWidget(child->widget, grid.row, grid.column,
                                  std::max(grid.rows, 1),
                                  std::max(grid.columns, 1));
      } else {
        container.grid->addWidget(child->widget, next++, 0, 1, -1);
      }
    }
  }

  void BuildTree(VEKDialog* window) {
    Build(window);
    for (VEKDialog* child : window->GetChildWindows()) BuildTree(child);
  }

  int ShowNotice(const VEKNoticeRecord& record) {
    QWidget* owner = nullptr;
    if (VEKDlgModel::IsLiveWindow(record.parent)) {
      if (Entry* parent = Find(record.parent)) owner = parent->widget->window();
    }
    // On the heap and watched: the owner may go while the box is open, and
    // takes its children with it.
    QPointer<QMessageBox> box = new QMessageBox(
        QMessageBox::Warning, QString::fromStdString(record.title),
        QString::fromStdString(record.text), QMessageBox::Ok, owner);
    box->setObjectName(QString::fromStdString(record.name));
    box->setWindowModality(Qt::ApplicationModal);
    box->exec();
    delete box.data();
    // Destructions asked for while the box was open waited for this return.
    Pump::Get()->Post();
    return 0;
  }
};

namespace {
VEKQtView* g_view = nullptr;
}

VEKQtView::VEKQtView() : impl_(nullptr) {
  if (g_view != nullptr) return;
  g_view = this;
  impl_ = new Impl;
  VEKMainLoop::SetMainThread();
  Impl* impl = impl_;
  impl->listener = VEKDlgModel::AddChangeListener(
      [impl](VEKDialog* window, const char* property) {
        impl->OnChange(window, property);
      });
  VEKDlgModel::SetNoticeHandler(
      [impl](VEKDlgNotify*, const VEKNoticeRecord& record) {
        return impl->ShowNotice(record);
      });
  for (VEKDialog* window : VEKDlgModel::GetTopLevelWindows())
    impl->BuildTree(window);
  Pump* pump = Pump::Get();
  VEKMainLoop::SetWakeUpHook(&Pump::Hook, pump);
  pump->Post();
}

VEKQtView::~VEKQtView() {
  if (impl_ == nullptr) return;
  VEKMainLoop::SetWakeUpHook(nullptr, nullptr);
  VEKDlgModel::SetNoticeHandler(nullptr);
  VEKDlgModel::RemoveChangeListener(impl_->listener);
  std::vector<QWidget*> topLevel;
  for (auto& [window, entry] : impl_->entries) {
    if (dynamic_cast<VEKDlgDialog*>(entry.window) != nullptr &&
        entry.widget->parentWidget() == nullptr)
      topLevel.push_back(entry.widget);
  }
  impl_->entries.clear();
  impl_->windows.clear();
  for (QWidget* widget : topLevel) delete widget;
  delete impl_;
  g_view = nullptr;
}

void VEKQtView::PrepareApplication() {
  if (qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) return;
  qputenv("QT_XCB_NO_MITSHM", "1");
}

QWidget* VEKQtView::WidgetOf(const VEKDialog* window) {
  if (g_view == nullptr) return nullptr;
  Entry* entry = g_view->impl_->Find(window);
  return entry != nullptr ? entry->widget : nullptr;
}

VEKDialog* VEKQtView::WindowOf(const QWidget* widget) {
  if (g_view == nullptr) return nullptr;
  auto& windows = g_view->impl_->windows;
  auto it = windows.find(widget);
  return it == windows.end() ? nullptr : it->second;
}
