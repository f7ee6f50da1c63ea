// The dialogs in real windows: the Qt view draws them and the tests click
// them as a user would. Screenshots go to the artefact directory given by
// VEK_ARTIFACT_DIR (the build tree's tests/qt_dialogs/artifacts).
#include <signal.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DialogCommandsHost.h"
#include "VEKDlgDialog.h"
#include "VEKDlgEditor.h"
#include "VEKDlgFrame.h"
#include "VEKDlgLabel.h"
#include "VEKDlgModel.h"
#include "VEKDlgSelectorList.h"
#include "VEKDlgSlider.h"
#include "VEKMainThreadMessageQueue.h"
#include "VEKQtView.h"
#include "VEKThrMessage.h"
#include "VEKThrMessageQueue.h"
#include "testsupport/ScratchDir.h"
#include "testsupport/Wav.h"

namespace {

namespace fs = std::filesystem;

// The audio format shared by the file writer, the expected display text and the header checks. It
// is initialised by position, so {22050, 16, 1} means 22050 Hz, 16 bits, one channel.
struct Format {
  std::uint32_t rate;
  std::uint16_t bits;
  std::uint16_t channels;
};

// A PCM WAV file with a 44-byte header holding a quiet sine.
void WriteWav(const std::string& path, Format format, double seconds) {
  const std::uint32_t frames =
      static_cast<std::uint32_t>(std::lround(seconds * format.rate));
  testsupport::Bytes data;
  for (std::uint32_t f = 0; f < frames; ++f) {
    const double s = 0.2 * std::sin(2 * M_PI * 440.0 * f / format.rate);
    for (int c = 0; c < format.channels; ++c) {
      if (format.bits == 8) {
        testsupport::PutLe(
            data, static_cast<std::uint32_t>(128 + std::lround(127 * s)), 1);
      } else {
        testsupport::PutLe(
            data, static_cast<std::uint32_t>(std::lround(32767 * s)) & 0xffff,
            2);
      }
    }
  }
  testsupport::WriteFileBytes(
      path, testsupport::WavImage({testsupport::kWavePcm, format.channels,
                                   format.rate, format.bits},
                                  testsupport::ToText(data), {}, false));
}

std::uint32_t Le32(const std::vector<char>& bytes, std::size_t at) {
  return testsupport::GetLe(bytes, at, 4);
}

// A file that cannot be opened gives an empty vector, so callers check the size before they read
// header fields.
std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// The text the dialogs are expected to show, for example "8000Hz, 16-bit, Mono". The recorder test
// also finds its list line by an exact match with it, so spacing and case matter.
QString FormatLine(Format f) {
  return QString("%1Hz, %2-bit, %3")
      .arg(f.rate)
      .arg(f.bits)
      .arg(f.channels == 1 ? "Mono" : "Stereo");
}

// Searches the whole tree below the dialog for a widget of this type and object name. When there
// is none, the warning puts type and name into the test output before null goes back to the
// caller.
template <class T>
T* Child(QWidget* dialog, const char* name) {
  T* widget = dialog->findChild<T*>(name);
  if (widget == nullptr)
    qWarning("no %s named %s", T::staticMetaObject.className(), name);
  return widget;
}

// The centre of `widget` in `dialog`'s coordinates.
QPoint At(QWidget* dialog, QWidget* widget) {
  // mapTo needs `dialog` to be an ancestor of `widget`. Putting all centres into the dialog's
  // coordinates makes widgets with different parents comparable.
  return widget->mapTo(dialog, widget->rect().center());
}

// Which of the three buttons should be enabled.
struct Expect {
  bool play, pause, stop;
};

// The transport buttons' sensitivity matches one row of the state table.
bool ButtonsAre(QWidget* dialog, Expect e) {
  // Looks once and does not wait. Tests that expect the change to arrive through the event loop
  // wrap the call in QTRY_VERIFY; those that expect it from the click itself use QVERIFY.
  return Child<QPushButton>(dialog, "Play")->isEnabled() == e.play &&
         Child<QPushButton>(dialog, "Pause")->isEnabled() == e.pause &&
         Child<QPushButton>(dialog, "Stop")->isEnabled() == e.stop;
}
// Nothing is running: also the state expected after Stop and after playback has reached its end.
constexpr Expect kReady{true, false, false};
constexpr Expect kPlaying{false, true, true};
constexpr Expect kPaused{true, false, true};

// Whether a window manager runs on the display (it announces itself on the
// root window).
bool HasWindowManager() {
  QProcess xprop;
  xprop.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
  return xprop.waitForFinished(5000) && xprop.exitCode() == 0 &&
         xprop.readAllStandardOutput().contains("window id");
}

// The title the X server holds for `window`, as a window manager reads it.
QString XTitle(QWidget* window) {
  QProcess xprop;
  xprop.start("xprop", {"-id", QString::number(window->winId()), "-notype",
                        "_NET_WM_NAME"});
  if (!xprop.waitForFinished(5000)) return "(xprop did not answer)";
  const QString out =
      QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
  const qsizetype quote = out.indexOf('"');
  return quote < 0 ? out : out.mid(quote + 1).chopped(1);
}

// The shown widgets of `window` that Tab stops at, in the order of its
// focus chain from `from` round to it.
std::vector<QWidget*> FocusChain(QWidget* window, QWidget* from) {
  std::vector<QWidget*> chain;
  QWidget* at = from;
  do {
    if ((at->focusPolicy() & Qt::TabFocus) != 0 && at->isVisibleTo(window))
      chain.push_back(at);
    at = at->nextInFocusChain();
  } while (at != from && chain.size() < 100);
  return chain;
}

// The windows side by side, as one picture: with a window manager as the
// screen shows them, frames and titles included, else as they draw
// themselves.
void Screenshot(std::initializer_list<QWidget*> windows, const char* name) {
  const char* dir = std::getenv("VEK_ARTIFACT_DIR");
  const fs::path folder = dir != nullptr ? dir : "artifacts";
  fs::create_directories(folder);
  const bool framed = HasWindowManager();
  if (framed) {
    // Apart and on top, so that none covers another.
    int x = 16;
    for (QWidget* window : windows) {
      window->move(x, 16);
      window->raise();
      QTest::qWait(100);
      x += window->frameGeometry().width() + 16;
    }
    QTest::qWait(300);
  }
  std::vector<QPixmap> shots;
  int width = 0, height = 0;
  for (QWidget* window : windows) {
    const QRect frame = window->frameGeometry();
    shots.push_back(
        framed ? window->screen()->grabWindow(0, frame.x(), frame.y(),
                                              frame.width(), frame.height())
               : window->grab());
    width += shots.back().width() + 8;
    height = std::max(height, shots.back().height());
  }
  QPixmap picture(width - 8, height);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  int x = 0;
  for (const QPixmap& shot : shots) {
    painter.drawPixmap(x, 0, shot);
    x += shot.width() + 8;
  }
  painter.end();
  QVERIFY(picture.save(QString::fromStdString((folder / name).string())));
}

// A message whose own Process handles it: it never reaches any dialog.
class Probe : public VEKThrMessage {
 public:
  // The flag is borrowed, so it must outlive the message.
  explicit Probe(std::atomic<bool>* seen) : seen_(seen) {}
  int Process(VEKCommand*) override {
    // The flag is atomic, so the test can poll it without relying on which thread processes the
    // message.
    seen_->store(true);
    return 1;
  }

 private:
  std::atomic<bool>* seen_;
};

// Where a label's text is inked: the bounding box of the pixels that
// differ clearly from the corner's background, and the darkest of them.
struct Ink {
  // Stays null when no pixel stands out, which is how a blank widget is recognised.
  QRect box;
  int darkest = 255;
};
Ink InkOf(QWidget* widget) {
  // One fixed pixel format, so that pixel() and the grey values mean the same on every platform.
  const QImage image =
      widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // Relies on the top left corner being free of text.
  const QRgb background = image.pixel(0, 0);
  Ink ink;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      // Drops faint edge smoothing: on a background of grey 240, a pixel of 217 is ignored and one
      // of 216 counts.
      if (std::abs(qGray(pixel) - qGray(background)) < 24) continue;
      // Uniting a null rectangle with a pixel gives that pixel, so the first hit starts the box
      // and later ones widen it.
      ink.box |= QRect(x, y, 1, 1);
      ink.darkest = std::min(ink.darkest, qGray(pixel));
    }
  }
  return ink;
}

// A bare dialog that logs the notifications of its controls and itself.
class Probed : public VEKDlgDialog {
 public:
  explicit Probed(VEKStyle style = VEKDlgStyleModeless | VEKDlgStyleOKButton)
      : VEKDlgDialog(nullptr, "probed", style) {
    for (const char* name :
         {"VEKSliderDragNotification", "VEKSliderModifyNotification",
          "VEKEditorModifyNotification", "VEKSelectorSelectNotification",
          "VEKDiaOKNotification", "VEKDiaCANCELNotification",
          "VEKDiaCLOSENotification", "VEKWindCloseNotification"})
      AddAnalyseNotificationCB(nullptr, name,
                               VEKCommandMethodCast(&Probed::cb_Log), nullptr);
  }
  void cb_Log(VEKCommand*, VEKNotification* notification, void*) {
    log.push_back(notification->GetClassName());
  }
  std::vector<std::string> log;
};

// A shown probe dialog holding only a position slider over `seconds` in
// `steps` steps (100 s in 100000 unless told), with three decimals; its
// window, or null.
QWidget* ShowPositionSlider(Probed& dialog, VEKDlgSlider*& slider,
                            float seconds = 100, unsigned steps = 100000) {
  slider = new VEKDlgSlider(&dialog, "position", 0);
  slider->SetRange(0, seconds, steps);
  slider->SetDecimalPoint(3);
  dialog.SetVisibility(VEKShown);
  QWidget* window = VEKQtView::WidgetOf(&dialog);
  return window != nullptr && QTest::qWaitForWindowExposed(window) ? window
                                                                   : nullptr;
}

}  // namespace

class QtDialogsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<VEKQtView> view;
  std::unique_ptr<vekaudio::DialogHost> host;
  bool closed = false;
  std::unique_ptr<testsupport::ScratchDir> scratchDir;
  fs::path scratch;

  QWidget* Open(const char* command, const std::string& path) {
    // Cleared for each dialog, since the properties test opens three in a row and a leftover true
    // would satisfy its next wait at once.
    closed = false;
    host = std::make_unique<vekaudio::DialogHost>([this] { closed = true; });
    std::string error;
    VEKDlgDialog* dialog = host->Open(command, path, error);
    if (dialog == nullptr) qWarning("%s", error.c_str());
    QWidget* widget = VEKQtView::WidgetOf(dialog);
    // Callers get a widget only once it is on screen and can take clicks, so a single null check
    // covers a failed open and a window that never appeared.
    if (widget != nullptr && !QTest::qWaitForWindowExposed(widget))
      return nullptr;
    return widget;
  }

  // Builds the path only and creates nothing, which the test with the missing file depends on.
  std::string Scratch(const char* name) { return (scratch / name).string(); }

 private slots:
  void initTestCase() {
    view = std::make_unique<VEKQtView>();
    scratchDir = std::make_unique<testsupport::ScratchDir>("vek-qt-dialogs");
    QVERIFY(scratchDir->Ok());
    scratch = scratchDir->Dir();
  }
  void cleanup() {
    host.reset();
    QTest::qWait(50);
  }
  void cleanupTestCase() {
    view.reset();
    scratchDir.reset();
  }

  // The view drives the model exactly as the drive functions do, and
  // follows the program's changes of every property it draws.
  void viewDrivesAndFollowsTheModel() {
    Probed dialog;
    auto* frame = new VEKDlgFrame(&dialog, "frame", 0);
    auto* caption = new VEKDlgLabel(frame, "caption", 0);
    auto* editor = new VEKDlgEditor(frame, "editor", 0);
    frame->SetHorizontalAttachment(1, 1, caption, editor, nullptr);
    auto* slider = new VEKDlgSlider(&dialog, "position", 0);
    // 10 units in 1000 steps make one step 0.01, the factor between model value and knob position
    // in the checks below.
    slider->SetRange(0, 10, 1000);
    slider->SetDecimalPoint(3);
    slider->SetGridConstraints(0, 0, 1, 1, 30);
    auto* list = new VEKDlgSelectorList(&dialog, "list", 0);
    // Index -1 appends, so the lines become rows 0 to 2; the call with index 1 further down
    // replaces a row.
    for (const char* line : {"one", "two", "three"}) list->SetLine(line, -1, 0);
    list->SetGridConstraints(1, 0, 1, 1, 30);
    dialog.SetTitle("probe");
    dialog.SetVisibility(VEKShown);
    QWidget* window = VEKQtView::WidgetOf(&dialog);
    QVERIFY(window != nullptr && QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->windowTitle(), QString("probe"));
    QVERIFY(At(window, Child<QLabel>(window, "caption")).x() <
            At(window, Child<QLineEdit>(window, "editor")).x());

    // Drag: drag notifications while moving, one modify at the release.
    auto* knob = Child<QSlider>(window, "slider");
    // The press must hit the handle, since a press beside it is no drag. The style computes the
    // handle's place from this option, and initFrom fills in only general widget state, so
    // orientation, range and position are copied by hand.
    QStyleOptionSlider option;
    option.initFrom(knob);
    option.orientation = Qt::Horizontal;
    option.minimum = knob->minimum();
    option.maximum = knob->maximum();
    option.sliderPosition = option.sliderValue = knob->value();
    const QPoint handle = knob->style()
                              ->subControlRect(QStyle::CC_Slider, &option,
                                               QStyle::SC_SliderHandle, knob)
                              .center();
    QTest::mousePress(knob, Qt::LeftButton, {}, handle);
    for (int dx : {20, 40, 60}) {
      // Built by hand to state that the left button is held during the move: the button that
      // changed is none, the buttons held are the left one. sendEvent delivers it before it
      // returns.
      QMouseEvent move(QEvent::MouseMove, QPointF(handle + QPoint(dx, 0)),
                       knob->mapToGlobal(QPointF(handle + QPoint(dx, 0))),
                       Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(knob, &move);
    }
    QTest::mouseRelease(knob, Qt::LeftButton, {}, handle + QPoint(60, 0));
    // At least one drag report and the final modify.
    QVERIFY(dialog.log.size() >= 2);
    QCOMPARE(dialog.log.back(), std::string("VEKSliderModifyNotification"));
    for (std::size_t i = 0; i + 1 < dialog.log.size(); ++i)
      QCOMPARE(dialog.log[i], std::string("VEKSliderDragNotification"));
    QVERIFY(slider->GetCurrentValue() > 0);
    // Both sides are rounded to whole hundredths, one slider step, so that float and double can be
    // compared: knob 250 stands for 2.5 and gives 250 on both sides.
    QCOMPARE(std::lround(slider->GetCurrentValue() * 100),
             std::lround(knob->value() * 10.0 / 1000 * 100));
    QCOMPARE(Child<QLabel>(window, "value")->text(),
             QString::number(slider->GetCurrentValue(), 'f', 3));
    // The program's silent move is drawn and notifies nobody.
    dialog.log.clear();
    slider->SetCurrentValue(2.5f, 0);
    // 2.5 of 10 over 1000 steps is position 250.
    QCOMPARE(knob->value(), 250);
    QVERIFY(dialog.log.empty());

    // Typing: one modify notification per edit, the model holds the text.
    QTest::keyClicks(Child<QLineEdit>(window, "editor"), "ab");
    QCOMPARE(QString::fromStdString(editor->GetText().str()), QString("ab"));
    // Two keys, two entries: comparing the whole log also proves that no key reported twice.
    QCOMPARE(dialog.log,
             (std::vector<std::string>{"VEKEditorModifyNotification",
                                       "VEKEditorModifyNotification"}));
    // The opposite direction: the program's text must be in the widget when the call returns, as
    // no event loop turn lies between.
    editor->SetText("set");
    QCOMPARE(Child<QLineEdit>(window, "editor")->text(), QString("set"));

    // A click on a line selects it in the model.
    dialog.log.clear();
    auto* lines = Child<QListWidget>(window, "list");
    // The item's rectangle is in viewport coordinates, so the click goes to the viewport and not
    // to the list widget.
    QTest::mouseClick(lines->viewport(), Qt::LeftButton, {},
                      lines->visualItemRect(lines->item(2)).center());
    // Starts at an impossible row, so that a selection that was never written cannot pass for a
    // real one.
    int row = -1;
    QCOMPARE(list->GetSelect(&row, 1), 1);
    QCOMPARE(row, 2);
    QCOMPARE(dialog.log,
             (std::vector<std::string>{"VEKSelectorSelectNotification"}));
    list->SetLine("TWO", 1, 0);
    QCOMPARE(lines->item(1)->text(), QString("TWO"));

    // Sensitivity, visibility and titles follow the program.
    editor->SetSensitivity(VEKInsensitive);
    QVERIFY(!Child<QLineEdit>(window, "editor")->isEnabled());
    caption->SetTitle("Caption:");
    QCOMPARE(Child<QLabel>(window, "caption")->text(), QString("Caption:"));
    list->SetVisibility(VEKHidden);
    QVERIFY(!lines->isVisible());

    // OK and the window manager's close reach the dialog.
    dialog.log.clear();
    QTest::mouseClick(Child<QDialogButtonBox>(window, "buttons")
                          ->button(QDialogButtonBox::Ok),
                      Qt::LeftButton);
    window->close();
    QCOMPARE(dialog.log,
             (std::vector<std::string>{"VEKDiaOKNotification",
                                       "VEKWindCloseNotification"}));
    QVERIFY(window->isVisible());  // the model decides; it did not close
  }

  // The slider's value is drawn where and as a plain label of the same
  // font, size and alignment draws it, follows every new text, and takes
  // the disabled look with the control.
  void sliderValueIsDrawnLikeALabel() {
    Probed dialog;
    VEKDlgSlider* slider = nullptr;
    QWidget* window = ShowPositionSlider(dialog, slider);
    QVERIFY(window != nullptr);
    auto* value = Child<QLabel>(window, "value");
    // Has no parent and is never shown; grab() paints it all the same. With equal font, alignment
    // and size, the ink boxes of both labels can be compared pixel by pixel.
    QLabel reference;
    reference.setFont(value->font());
    reference.setAlignment(value->alignment());
    reference.setFixedSize(value->size());
    for (const float at : {0.0f, 7.25f, 48.125f, 99.999f}) {
      // From the second value on, the slider is still insensitive from the previous round, so this
      // also covers a new text arriving while the control is disabled.
      slider->SetCurrentValue(at, 0);
      QCOMPARE(value->text(), QString::number(at, 'f', 3));
      for (const bool enabled : {true, false}) {
        slider->SetSensitivity(enabled ? VEKSensitive : VEKInsensitive);
        QCOMPARE(value->isEnabled(), enabled);
        reference.setEnabled(enabled);
        reference.setText(value->text());
        const Ink drawn = InkOf(value), expected = InkOf(&reference);
        // Carries both boxes and grey levels, so that a failure can be read without a picture.
        // Each arg() fills the lowest marker left, so the calls must keep the order of the
        // numbers.
        const QString seen = QString(
                                 "%1 %2: drawn %3,%4-%5,%6 dark %7, label "
                                 "%8,%9-%10,%11 dark %12")
                                 .arg(value->text())
                                 .arg(enabled)
                                 .arg(drawn.box.left())
                                 .arg(drawn.box.top())
                                 .arg(drawn.box.right())
                                 .arg(drawn.box.bottom())
                                 .arg(drawn.darkest)
                                 .arg(expected.box.left())
                                 .arg(expected.box.top())
                                 .arg(expected.box.right())
                                 .arg(expected.box.bottom())
                                 .arg(expected.darkest);
        // Needed before the comparison: two blank labels would have equal boxes and pass.
        QVERIFY2(!drawn.box.isEmpty(), qPrintable(seen));
        // The allowed differences are in pixels.
        QVERIFY2(std::abs(drawn.box.right() - expected.box.right()) <= 2 &&
                     std::abs(drawn.box.left() - expected.box.left()) <= 3 &&
                     std::abs(drawn.box.top() - expected.box.top()) <= 1 &&
                     std::abs(drawn.box.bottom() - expected.box.bottom()) <= 1,
                 qPrintable(seen));
        // The outline is much the same in both states; the darkness tells whether the text has the
        // look of the right one.
        QVERIFY2(std::abs(drawn.darkest - expected.darkest) <= 24,
                 qPrintable(seen));
      }
    }
  }

  // What the display shows of the slider and its value, after one turn of
  // the event loop, is what the widgets draw for each new position: no
  // report is left undrawn or drawn stale.
  void displayFollowsEveryPositionReport() {
    Probed dialog;
    VEKDlgSlider* slider = nullptr;
    QWidget* window = ShowPositionSlider(dialog, slider);
    QVERIFY(window != nullptr);
    QTest::qWait(50);
    auto* knob = Child<QSlider>(window, "slider");
    auto* value = Child<QLabel>(window, "value");
    const auto onScreen = [window](QWidget* part) {
      const QRect at(part->mapTo(window, QPoint(0, 0)), part->size());
      return window->screen()
          ->grabWindow(window->winId(), at.x(), at.y(), at.width(), at.height())
          .toImage()
          .convertToFormat(QImage::Format_RGB32);
    };
    const auto drawn = [](QWidget* part) {
      return part->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    QImage previous;
    for (const float at : {12.5f, 12.569f, 40.0f, 40.069f, 99.0f, 0.0f}) {
      slider->SetCurrentValue(at, 0);
      QCoreApplication::processEvents();
      const QImage text = onScreen(value);
      QVERIFY2(text == drawn(value), qPrintable(value->text()));
      QVERIFY2(text != previous, qPrintable(value->text()));
      previous = text;
      QVERIFY2(onScreen(knob) == drawn(knob), qPrintable(value->text()));
    }
    // Reports that leave the knob on its pixel draw no slider at all.
    struct PaintCounter : QObject {
      int paints = 0;
      bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint;
        return false;
      }
    } counter;
    knob->installEventFilter(&counter);
    for (const float at : {0.001f, 0.002f, 0.003f, 0.004f}) {
      slider->SetCurrentValue(at, 0);
      QCoreApplication::processEvents();
    }
    knob->removeEventFilter(&counter);
    QCOMPARE(counter.paints, 0);
  }

  // Layout of the player: buttons in a row, the slider below, then the
  // length and the format; the recorder's own buttons hidden.
  void playerLayoutAndPlaybackToTheEnd() {
    const Format format{44100, 16, 2};
    const std::string path = Scratch("tone.wav");
    WriteWav(path, format, 1.5);
    QWidget* dialog = Open("player", path);
    QVERIFY(dialog != nullptr);
    QCOMPARE(dialog->windowTitle(),
             QString::fromUtf8("tone.wav \u2013 Audio Recorder"));
    auto* play = Child<QPushButton>(dialog, "Play");
    auto* pause = Child<QPushButton>(dialog, "Pause");
    auto* stop = Child<QPushButton>(dialog, "Stop");
    auto* slider = Child<QSlider>(dialog, "slider");
    auto* length = Child<QLabel>(dialog, "infoLength");
    auto* attributes = Child<QLabel>(dialog, "infoAttributes");
    QVERIFY(play && pause && stop && slider && length && attributes);
    for (const char* hidden : {"Record", "Start", "End"})
      QVERIFY(!Child<QPushButton>(dialog, hidden)->isVisible());
    QCOMPARE(play->text(), QString("Play"));
    QVERIFY(At(dialog, play).x() < At(dialog, pause).x());
    QVERIFY(At(dialog, pause).x() < At(dialog, stop).x());
    QCOMPARE(At(dialog, play).y(), At(dialog, stop).y());
    QVERIFY(At(dialog, slider).y() > At(dialog, play).y());
    QVERIFY(At(dialog, length).y() > At(dialog, slider).y());
    QVERIFY(At(dialog, attributes).y() > At(dialog, length).y());
    auto* box = Child<QDialogButtonBox>(dialog, "buttons");
    QVERIFY(box && box->button(QDialogButtonBox::Ok) &&
            box->button(QDialogButtonBox::Cancel));
    QCOMPARE(length->text(), QString("1.500s"));
    QCOMPARE(attributes->text(), FormatLine(format));
    QCOMPARE(slider->maximum(), 66150);  // one step per frame
    QVERIFY(ButtonsAre(dialog, kReady));
    Screenshot({dialog}, "player.png");

    QTest::mouseClick(play, Qt::LeftButton);
    QVERIFY(ButtonsAre(dialog, kPlaying));
    QTRY_VERIFY_WITH_TIMEOUT(slider->value() > 0, 3000);
    const int moving = slider->value();
    QTRY_VERIFY_WITH_TIMEOUT(slider->value() > moving, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(slider->value() > 66150 / 2, 3000);
    QVERIFY(ButtonsAre(dialog, kPlaying));
    // Seconds with three decimals, at the knob's place.
    const QString shown = Child<QLabel>(dialog, "value")->text();
    QVERIFY2(shown.contains(QRegularExpression("^[01]\\.[0-9]{3}$")),
             qPrintable(shown));
    QVERIFY(std::abs(shown.toDouble() * 44100 - slider->value()) < 44100 * 0.2);
    QTRY_VERIFY_WITH_TIMEOUT(ButtonsAre(dialog, kReady), 5000);

    // The dialog's own OK ends it.
    QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
    QTRY_VERIFY(closed);
  }

  // Play, Stop, Play, Pause, Play, Stop faster than the queue delivers: the
  // buttons follow each press, and what arrives later does not undo it.
  void fastPressesKeepTheStateTable() {
    const std::string path = Scratch("long.wav");
    // Four seconds outlast the presses and the waits, so a ready state below comes from Stop and
    // not from the file running out.
    WriteWav(path, {22050, 16, 1}, 4.0);
    QWidget* dialog = Open("player", path);
    QVERIFY(dialog != nullptr);
    const struct {
      const char* button;
      Expect after;
    } presses[] = {{"Play", kPlaying}, {"Stop", kReady},   {"Play", kPlaying},
                   {"Pause", kPaused}, {"Play", kPlaying}, {"Stop", kReady}};
    for (const auto& press : presses) {
      QTest::mouseClick(Child<QPushButton>(dialog, press.button),
                        Qt::LeftButton);
      // Checked directly after the click, with no wait for messages; a failure names the button.
      QVERIFY2(ButtonsAre(dialog, press.after), press.button);
    }
    // Time for late reports of the earlier presses to arrive; none may move the buttons away from
    // ready.
    QTest::qWait(500);
    QVERIFY(ButtonsAre(dialog, kReady));
    // After the burst an ordinary Play must still work and last.
    QTest::mouseClick(Child<QPushButton>(dialog, "Play"), Qt::LeftButton);
    QTest::qWait(300);
    QVERIFY(ButtonsAre(dialog, kPlaying));
  }

  // The window manager's close ends a playing player: the dialog goes, and
  // its stream with it.
  void closingThePlayingPlayerEndsIt() {
    const std::string path = Scratch("closing.wav");
    WriteWav(path, {44100, 16, 2}, 4.0);
    QWidget* dialog = Open("player", path);
    QVERIFY(dialog != nullptr);
    QTest::mouseClick(Child<QPushButton>(dialog, "Play"), Qt::LeftButton);
    QTRY_VERIFY(Child<QSlider>(dialog, "slider")->value() > 0);
    // Becomes null when Qt destroys the widget, which a plain pointer could not show.
    QPointer<QWidget> watched = dialog;
    dialog->close();
    QTRY_VERIFY(closed);
    QTRY_VERIFY(watched.isNull());
    QVERIFY(host->GetDialog() == nullptr);
  }

  // The recorder: a format chosen in the attributes dialog, a second
  // recorded, stopped, and the file holds that format and about a second.
  void recorderRecordsInTheChosenFormat() {
    const std::string path = Scratch("take.wav");
    QWidget* recorder = Open("recorder", path);
    QVERIFY(recorder != nullptr);
    QWidget* attributes = nullptr;
    QTRY_VERIFY((attributes = qobject_cast<QWidget*>(
                     QApplication::activeModalWidget())) != nullptr);
    QCOMPARE(attributes->objectName(), QString("AudioAttributes"));
    QCOMPARE(attributes->windowTitle(),
             QString::fromUtf8("take.wav \u2013 Audio attributes"));
    auto* list = Child<QListWidget>(attributes, "attributes");
    QVERIFY(list != nullptr);
    QCOMPARE(list->count(), 20);
    const Format chosen{8000, 16, 1};
    const auto items = list->findItems(FormatLine(chosen), Qt::MatchExactly);
    QCOMPARE(items.size(), 1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(items[0]).center());
    QVERIFY(items[0]->isSelected());
    // Recorder buttons cannot be reached while the modal dialog is open.
    QVERIFY(!Child<QPushButton>(recorder, "Record")->isEnabled());
    Screenshot({recorder, attributes}, "recorder.png");
    auto* box = Child<QDialogButtonBox>(attributes, "buttons");
    QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);

    auto* record = Child<QPushButton>(recorder, "Record");
    QTRY_VERIFY(record->isEnabled());
    QVERIFY(Child<QPushButton>(recorder, "Record")->isVisible());
    QCOMPARE(Child<QLabel>(recorder, "infoAttributes")->text(),
             FormatLine(chosen));
    QTest::mouseClick(record, Qt::LeftButton);
    QVERIFY(!record->isEnabled());
    QTest::qWait(1000);
    QTest::mouseClick(Child<QPushButton>(recorder, "Stop"), Qt::LeftButton);
    QTRY_VERIFY(Child<QPushButton>(recorder, "Play")->isEnabled());
    const double seconds =
        Child<QLabel>(recorder, "infoLength")->text().chopped(1).toDouble();
    QVERIFY2(seconds > 0.6 && seconds < 2.0,
             qPrintable(QString::number(seconds)));

    // Closing the recorder completes the header.
    recorder->close();
    QTRY_VERIFY(closed);
    const std::vector<char> file = ReadAll(path);
    QVERIFY(file.size() > 44);
    QCOMPARE(Le32(file, 4), static_cast<std::uint32_t>(file.size() - 8));
    QCOMPARE(Le32(file, 24), chosen.rate);
    QCOMPARE(static_cast<int>(Le32(file, 32) >> 16), int{chosen.bits});
    const std::uint32_t data = Le32(file, 40);
    QCOMPARE(data, static_cast<std::uint32_t>(file.size() - 44));
    QCOMPARE(std::lround(data / 2.0 / chosen.rate * 1000) / 1000.0,
             std::lround(seconds * 1000) / 1000.0);
  }

  // Closed by the window manager in the middle of a recording: the stream
  // stops and the header gets its sizes.
  void closingARecordingCompletesTheHeader() {
    const std::string path = Scratch("cut.wav");
    QWidget* recorder = Open("recorder", path);
    QVERIFY(recorder != nullptr);
    QWidget* attributes = nullptr;
    QTRY_VERIFY((attributes = QApplication::activeModalWidget()) != nullptr);
    QTest::mouseClick(Child<QDialogButtonBox>(attributes, "buttons")
                          ->button(QDialogButtonBox::Ok),
                      Qt::LeftButton);
    auto* record = Child<QPushButton>(recorder, "Record");
    QTRY_VERIFY(record->isEnabled());
    QTest::mouseClick(record, Qt::LeftButton);
    // A server's first capture data can come a second or two late: close
    // once half a second of sound has reached the file, not after a fixed
    // wait.
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(path).size() > 44 + 22050, 10000);
    recorder->close();
    QTRY_VERIFY(closed);
    const std::vector<char> file = ReadAll(path);
    QVERIFY(file.size() > 44 + 22050);  // the preset: 22050 Hz, 16-bit, mono
    QCOMPARE(Le32(file, 4), static_cast<std::uint32_t>(file.size() - 8));
    QCOMPARE(Le32(file, 40), static_cast<std::uint32_t>(file.size() - 44));
  }

  // What a notice box showed, and which other windows were on view then.
 private:
  struct SeenNotice {
    QString title, text, name;
    QStringList others;
  };
  // Runs `open` while a watcher answers the first notice box with OK.
  SeenNotice AnswerNotice(const std::function<void()>& open,
                          const std::function<void()>& whileOpen = {}) {
    SeenNotice seen;
    QTimer watcher;
    watcher.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !seen.name.isEmpty()) return;
      if (whileOpen) whileOpen();
      seen.title = box->windowTitle();
      seen.text = box->text();
      seen.name = box->objectName();
      for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != box && window->isVisible())
          seen.others << window->objectName();
      }
      watcher.stop();
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    watcher.start();
    open();
    [&] { QTRY_VERIFY_WITH_TIMEOUT(!seen.name.isEmpty(), 5000); }();
    return seen;
  }
  // The notice told of `path` with a message holding `phrase`, alone on
  // view, and no dialog stayed behind it.
  void CheckFileNotice(const SeenNotice& seen, const std::string& path,
                       const char* phrase, VEKDlgDialog* dialog) {
    QCOMPARE(seen.name, QString("error"));
    QCOMPARE(seen.title, QString("Audio Error"));
    QVERIFY2(seen.text.startsWith(QString::fromStdString(path) + "\n\n"),
             qPrintable(seen.text));
    QVERIFY2(seen.text.contains(phrase), qPrintable(seen.text));
    QVERIFY2(seen.others.isEmpty(), qPrintable(seen.others.join(",")));
    QVERIFY(dialog == nullptr);
    QVERIFY(host->GetDialog() == nullptr);
    QVERIFY(host->GetChildWindows().empty());
    QCOMPARE(host->GetNoticesShown(), 1);
  }

 private slots:
  // A file that does not open: the error notice in a real message box,
  // naming the file, and no empty player behind it; the queue keeps
  // delivering while it is open.
  void unopenableFileGivesTheErrorNotice() {
    std::atomic<bool> delivered{false};
    bool deliveredWhileOpen = false;
    const std::string path = Scratch("missing.wav");
    host = std::make_unique<vekaudio::DialogHost>([this] { closed = true; });
    VEKDlgDialog* dialog = nullptr;
    std::string error;
    const SeenNotice seen =
        AnswerNotice([&] { dialog = host->Open("player", path, error); },
                     [&] {
                       // A message posted from another thread while the box is
                       // open.
                       VEKMainThreadMessageQueue* party =
                           VEKThrMessageQueue::GetMainThreadMessageQueue();
                       party->Initialize();
                       party->Enable(0);
                       party->SetDestinationCommand(host.get());
                       std::thread([party, &delivered] {
                         auto* probe = new Probe(&delivered);
                         party->Post(VEKThrMessage_var(probe));
                         probe->Release();  // the handle took its own reference
                       }).join();
                       deliveredWhileOpen = QTest::qWaitFor(
                           [&] { return delivered.load(); }, 3000);
                       party->Close();
                     });
    QVERIFY(deliveredWhileOpen);
    CheckFileNotice(seen, path, "could not be opened", dialog);
    // The command is told why, on one line.
    QVERIFY2(error.find(path + ": ") == 0, error.c_str());
  }

  // The sound server killed while the player plays: the device error's
  // notice, then the slider where the next Play starts (where this playback
  // began), not where the device stopped. A server of its own, in its own
  // folder, so that no other test loses its sound.
  void killedServerLeavesTheSliderWherePlayStarts() {
    const testsupport::ScratchDir serverDir("vek-qt-kill");
    QVERIFY(serverDir.Ok());
    const std::string dir = serverDir.Dir();
    const std::string script =
        std::string(VEK_SOURCE_DIR) + "/scripts/pulse-server.sh";
    if (std::system(("VEK_PULSE_DIR=" + dir + " sh " + script + " start >" +
                     dir + ".env 2>/dev/null")
                        .c_str()) != 0) {
      QSKIP("no sound server could be started");
    }
    // The lines "export NAME=value" of the server's environment.
    std::vector<std::pair<std::string, std::string>> saved;
    std::ifstream lines(dir + ".env");
    for (std::string line; std::getline(lines, line);) {
      const auto eq = line.find('=');
      if (line.rfind("export ", 0) != 0 || eq == std::string::npos) continue;
      const std::string name = line.substr(7, eq - 7);
      const char* old = std::getenv(name.c_str());
      saved.emplace_back(name, old != nullptr ? old : "");
      setenv(name.c_str(), line.substr(eq + 1).c_str(), 1);
    }
    std::ifstream pidFile(dir + "/pulse/pid");
    pid_t server = 0;
    pidFile >> server;
    const auto restore = qScopeGuard([&] {
      for (const auto& [name, value] : saved) {
        if (value.empty()) {
          unsetenv(name.c_str());
        } else {
          setenv(name.c_str(), value.c_str(), 1);
        }
      }
      std::system(
          ("VEK_PULSE_DIR=" + dir + " sh " + script + " stop >/dev/null 2>&1")
              .c_str());
      fs::remove(dir + ".env");
    });
    QVERIFY(server > 0);

    const std::string path = Scratch("killed.wav");
    WriteWav(path, {44100, 16, 2}, 6.0);
    QWidget* dialog = Open("player", path);
    QVERIFY(dialog != nullptr);
    auto* position =
        VEKDlgModel::Find<VEKDlgSlider>(host->GetDialog(), "Position");
    QVERIFY(position != nullptr);
    QVERIFY(VEKDlgModel::SetSliderByUser(position, 1.0f));
    QTest::mouseClick(Child<QPushButton>(dialog, "Play"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(position->GetCurrentValue() > 1.4f, 5000);
    const SeenNotice seen = AnswerNotice([&] { kill(server, SIGKILL); });
    QVERIFY2(seen.text.startsWith(QString::fromStdString(path) + "\n\n"),
             qPrintable(seen.text));
    QTRY_VERIFY(ButtonsAre(dialog, kReady));
    QCOMPARE(position->GetCurrentValue(), 1.0f);
    QCOMPARE(Child<QSlider>(dialog, "slider")->value(), 44100);
    dialog->close();
    QTRY_VERIFY(closed);
  }

  // A file the properties cannot read: the notice in a window, naming the
  // file, and no properties window.
  void unreadablePropertiesGiveTheErrorNotice() {
    const std::string path = Scratch("text.wav");
    std::ofstream(path) << "not a sound file at all\n";
    host = std::make_unique<vekaudio::DialogHost>([this] { closed = true; });
    VEKDlgDialog* dialog = nullptr;
    std::string error;
    const SeenNotice seen =
        AnswerNotice([&] { dialog = host->Open("properties", path, error); });
    CheckFileNotice(seen, path, "not a WAV audio file", dialog);
  }

  // The recorder asks before it replaces a file; Cancel there, in the
  // attributes dialog after Replace, or in the recorder once the format is
  // chosen and before anything is recorded, leaves the file as it was.
  void recorderAsksBeforeReplacing() {
    const std::string path = Scratch("keep.wav");
    WriteWav(path, {8000, 16, 1}, 0.5);
    const std::vector<char> before = ReadAll(path);
    enum { AtQuestion, AtFormat, AtRecorder };
    for (const int cancel : {AtQuestion, AtFormat, AtRecorder}) {
      const bool replace = cancel != AtQuestion;
      QWidget* question = Open("recorder", path);
      QVERIFY(question != nullptr);
      QCOMPARE(question->objectName(), QString("replace"));
      QVERIFY2(question->windowTitle().contains("keep.wav"),
               qPrintable(question->windowTitle()));
      QVERIFY2(Child<QLabel>(question, "text")
                   ->text()
                   .contains(QString::fromStdString(path)),
               qPrintable(Child<QLabel>(question, "text")->text()));
      auto* box = Child<QDialogButtonBox>(question, "buttons");
      QVERIFY(box && box->button(QDialogButtonBox::Ok) &&
              box->button(QDialogButtonBox::Cancel));
      if (!replace) {
        QTest::mouseClick(box->button(QDialogButtonBox::Cancel),
                          Qt::LeftButton);
        QTRY_VERIFY(closed);
        QVERIFY(ReadAll(path) == before);
        continue;
      }
      QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
      QWidget* attributes = nullptr;
      QTRY_VERIFY((attributes = QApplication::activeModalWidget()) != nullptr);
      QCOMPARE(attributes->objectName(), QString("AudioAttributes"));
      QVERIFY(!closed);
      QVERIFY(ReadAll(path) == before);
      QTest::mouseClick(
          Child<QDialogButtonBox>(attributes, "buttons")
              ->button(cancel == AtFormat ? QDialogButtonBox::Cancel
                                          : QDialogButtonBox::Ok),
          Qt::LeftButton);
      if (cancel == AtRecorder) {
        QWidget* recorder = VEKQtView::WidgetOf(host->GetDialog());
        QVERIFY(recorder != nullptr);
        QTRY_VERIFY(Child<QPushButton>(recorder, "Record")->isEnabled());
        QVERIFY(ReadAll(path) == before);
        QTest::mouseClick(Child<QDialogButtonBox>(recorder, "buttons")
                              ->button(QDialogButtonBox::Cancel),
                          Qt::LeftButton);
      }
      QTRY_VERIFY(closed);
      QVERIFY(ReadAll(path) == before);
    }
  }

  // Every shown field of the properties dialog, for files of several
  // formats, against the file itself; labels and values in their rows.
  void propertiesShowTheFile() {
    const Format formats[] = {{8000, 8, 1}, {22050, 16, 2}, {48000, 16, 1}};
    const char* const labels[] = {"Name", "Path", "Access", "Date",
                                  "Type", "Size", "Length", "Attributes"};
    bool first = true;
    for (const Format& format : formats) {
      const std::string name = "props-" + std::to_string(format.rate) + ".wav";
      const std::string path = Scratch(name.c_str());
      WriteWav(path, format, 0.75);
      QWidget* dialog = Open("properties", path);
      QVERIFY(dialog != nullptr);
      QCOMPARE(dialog->windowTitle(),
               QString::fromStdString(name + " \u2013 File Properties"));
      struct stat info {};
      QCOMPARE(::stat(path.c_str(), &info), 0);
      char date[64];
      const std::time_t mtime = info.st_mtime;
      std::strftime(date, sizeof date, "%Y - %m/%d - %H:%M",
                    std::localtime(&mtime));
      const QString expected[] = {QString::fromStdString(name),
                                  QString::fromStdString(scratch.string()),
                                  "read write",
                                  date,
                                  "WAV",
                                  QString("%1 Bytes").arg(info.st_size),
                                  "0.750 s",
                                  FormatLine(format)};
      int previousY = -1;
      for (int i = 0; i < 8; ++i) {
        auto* label = Child<QLabel>(dialog, labels[i]);
        auto* value =
            Child<QLineEdit>(dialog, (std::string(labels[i]) + "Info").c_str());
        QVERIFY(label && value);
        QCOMPARE(value->text(), expected[i]);
        QVERIFY(value->isReadOnly());
        QCOMPARE(label->text(), QString(labels[i]) + ":");
        QVERIFY(At(dialog, label).x() < At(dialog, value).x());
        QVERIFY(std::abs(At(dialog, label).y() - At(dialog, value).y()) < 4);
        QVERIFY(At(dialog, value).y() > previousY);
        previousY = At(dialog, value).y();
      }
      auto* box = Child<QDialogButtonBox>(dialog, "buttons");
      QVERIFY(box && box->button(QDialogButtonBox::Close) &&
              !box->button(QDialogButtonBox::Cancel) &&
              !box->button(QDialogButtonBox::Ok));
      if (first) Screenshot({dialog}, "properties.png");
      first = false;
      // Typing into a value box changes nothing.
      auto* size = Child<QLineEdit>(dialog, "SizeInfo");
      QTest::keyClicks(size, "12");
      QCOMPARE(size->text(), expected[5]);
      QTest::mouseClick(box->button(QDialogButtonBox::Close), Qt::LeftButton);
      QTRY_VERIFY(closed);
    }
  }

  // Keys on the slider, while nothing plays: each one a step a user sees,
  // sent as the model's modify notification like a released drag, and the
  // knob on screen where the value says at once.
  void keysStepTheSliderAndMoveTheKnob() {
    const struct {
      float seconds;
      unsigned steps;
      float arrow;  // what Right and Left move
    } ranges[] = {
        {300, 300 * 1000, 1.0f},  // one second
        {5, 5 * 44100, 0.05f},    // a short file: 1 % of its length
    };
    for (const auto& range : ranges) {
      Probed dialog;
      VEKDlgSlider* slider = nullptr;
      QWidget* window =
          ShowPositionSlider(dialog, slider, range.seconds, range.steps);
      QVERIFY(window != nullptr);
      QTest::qWait(50);
      auto* knob = Child<QSlider>(window, "slider");
      auto* value = Child<QLabel>(window, "value");
      knob->setFocus();
      const float page = range.seconds / 10;
      const struct {
        Qt::Key key;
        float expected;
      } presses[] = {{Qt::Key_End, range.seconds},
                     {Qt::Key_Home, 0},
                     {Qt::Key_PageUp, page},
                     {Qt::Key_PageUp, 2 * page},
                     {Qt::Key_Right, 2 * page + range.arrow},
                     {Qt::Key_Left, 2 * page},
                     {Qt::Key_PageDown, page},
                     {Qt::Key_End, range.seconds}};
      for (const auto& press : presses) {
        dialog.log.clear();
        QTest::keyClick(knob, press.key);
        const QString seen = QString("%1 s, key %2: value %3, text %4")
                                 .arg(range.seconds)
                                 .arg(QKeySequence(press.key).toString())
                                 .arg(slider->GetCurrentValue())
                                 .arg(value->text());
        QVERIFY2(std::abs(slider->GetCurrentValue() - press.expected) <
                     range.seconds / range.steps * 2,
                 qPrintable(seen));
        QCOMPARE(dialog.log,
                 (std::vector<std::string>{"VEKSliderModifyNotification"}));
        QCOMPARE(value->text(),
                 QString::number(slider->GetCurrentValue(), 'f', 3));
        // What the screen shows is what the slider draws for its value.
        QCoreApplication::processEvents();
        const QRect at(knob->mapTo(window, QPoint(0, 0)), knob->size());
        const QImage shown = window->screen()
                                 ->grabWindow(window->winId(), at.x(), at.y(),
                                              at.width(), at.height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        QVERIFY2(shown == knob->grab().toImage().convertToFormat(
                              QImage::Format_RGB32),
                 qPrintable(seen));
      }
    }
  }

  // A new player has the focus on Play, so Space plays; Tab goes through
  // the window as it is laid out; Return is the dialog's OK.
  void playerKeyboardFocusFollowsTheLayout() {
    const std::string path = Scratch("keys.wav");
    WriteWav(path, {22050, 16, 1}, 4.0);
    QWidget* dialog = Open("player", path);
    QVERIFY(dialog != nullptr);
    auto* play = Child<QPushButton>(dialog, "Play");
    auto* slider = Child<QSlider>(dialog, "slider");
    auto* box = Child<QDialogButtonBox>(dialog, "buttons");
    QVERIFY(play && slider && box);
    QPushButton* ok = box->button(QDialogButtonBox::Ok);
    QPushButton* cancel = box->button(QDialogButtonBox::Cancel);
    QCOMPARE(dialog->focusWidget(), play);
    // A window manager hands the new window the keyboard.
    const bool desktop = HasWindowManager();
    if (desktop) {
      QVERIFY(QTest::qWaitForWindowActive(dialog));
      QCOMPARE(QApplication::focusWidget(), play);
    }

    // The chain of the shown controls that take the focus, from Play round.
    QCOMPARE(FocusChain(dialog, play),
             (std::vector<QWidget*>{play, Child<QPushButton>(dialog, "Pause"),
                                    Child<QPushButton>(dialog, "Stop"), slider,
                                    ok, cancel}));

    // Tab skips the buttons that cannot be pressed yet.
    QWindow* window = dialog->windowHandle();
    for (QWidget* next : std::vector<QWidget*>{slider, ok, cancel, play}) {
      QTest::keyClick(window, Qt::Key_Tab);
      QCOMPARE(dialog->focusWidget(), next);
    }
    // Space as a keyboard types it, through the X server, where a window
    // manager gave the window the focus.
    if (desktop) {
      QCOMPARE(QProcess::execute("xdotool", {"key", "space"}), 0);
      QTRY_VERIFY(ButtonsAre(dialog, kPlaying));
    } else {
      QTest::keyClick(window, Qt::Key_Space);
      QVERIFY(ButtonsAre(dialog, kPlaying));
    }
    QTRY_VERIFY_WITH_TIMEOUT(slider->value() > 0, 3000);
    QTest::keyClick(window, Qt::Key_Return);
    QTRY_VERIFY(closed);
  }

  // The format dialog opens with the focus in the list on the preset line:
  // Down picks the next format, Return confirms it, and the recorder then
  // has the focus on Record.
  void formatListStartsOnThePreset() {
    const std::string path = Scratch("keyed.wav");
    QWidget* recorder = Open("recorder", path);
    QVERIFY(recorder != nullptr);
    QWidget* attributes = nullptr;
    QTRY_VERIFY((attributes = QApplication::activeModalWidget()) != nullptr);
    auto* list = Child<QListWidget>(attributes, "attributes");
    QVERIFY(list != nullptr);
    QCOMPARE(attributes->focusWidget(), list);
    QCOMPARE(list->currentRow(), 10);
    QTest::keyClick(attributes->windowHandle(), Qt::Key_Down);
    auto* model =
        VEKDlgModel::Find<VEKDlgSelectorList>(host->GetDialog(), "attributes");
    QVERIFY(model != nullptr);
    int row = -1;
    QCOMPARE(model->GetSelect(&row, 1), 1);
    QCOMPARE(row, 11);
    QTest::keyClick(attributes->windowHandle(), Qt::Key_Return);
    QTRY_COMPARE(Child<QLabel>(recorder, "infoAttributes")->text(),
                 FormatLine({22050, 16, 2}));
    // Back in the recorder, the keys start on Record and go through the
    // full layout.
    QWidget* record = Child<QPushButton>(recorder, "Record");
    QTRY_COMPARE(recorder->focusWidget(), record);
    std::vector<QWidget*> layout;
    for (const char* name : {"Record", "Play", "Pause", "Stop", "Start", "End"})
      layout.push_back(Child<QPushButton>(recorder, name));
    layout.push_back(Child<QSlider>(recorder, "slider"));
    auto* box = Child<QDialogButtonBox>(recorder, "buttons");
    layout.push_back(box->button(QDialogButtonBox::Ok));
    layout.push_back(box->button(QDialogButtonBox::Cancel));
    QCOMPARE(FocusChain(recorder, record), layout);
  }

  // Windows of different files tell them apart: the file's name stands
  // beside the dialog's own title, which the model keeps.
  void windowTitlesNameTheFile() {
    const std::string first = Scratch("first.wav"),
                      second = Scratch("second.wav");
    WriteWav(first, {8000, 8, 1}, 0.5);
    WriteWav(second, {8000, 8, 1}, 0.5);
    WriteWav(Scratch("third.wav"), {8000, 8, 1}, 0.5);
    const QString dash = QString::fromUtf8(" \u2013 ");
    struct Opened {
      std::unique_ptr<vekaudio::DialogHost> host;
      QWidget* window;
    };
    std::vector<Opened> opened;
    const struct {
      const char* command;
      std::string path;
      const char* title;
    } cases[] = {{"player", first, "Audio Recorder"},
                 {"player", second, "Audio Recorder"},
                 {"properties", Scratch("third.wav"), "File Properties"},
                 {"recorder", Scratch("fourth.wav"), "Audio Recorder"}};
    for (const auto& c : cases) {
      auto other = std::make_unique<vekaudio::DialogHost>([] {});
      std::string error;
      VEKDlgDialog* dialog = other->Open(c.command, c.path, error);
      QVERIFY2(dialog != nullptr, error.c_str());
      QWidget* window = VEKQtView::WidgetOf(dialog);
      QVERIFY(window != nullptr && QTest::qWaitForWindowExposed(window));
      const QString name = QString::fromStdString(fs::path(c.path).filename());
      const QString expected = name + dash + c.title;
      QCOMPARE(QString::fromStdString(dialog->GetTitle().str()),
               QString(c.title));
      QCOMPARE(window->windowTitle(), expected);
      QTRY_COMPARE(XTitle(window), expected);
      opened.push_back({std::move(other), window});
    }
    // The recorder's format dialog is about the recorder's file.
    QWidget* attributes = nullptr;
    QTRY_VERIFY((attributes = QApplication::activeModalWidget()) != nullptr);
    QCOMPARE(attributes->windowTitle(),
             "fourth.wav" + dash + "Audio attributes");
    QTRY_COMPARE(XTitle(attributes), attributes->windowTitle());
    if (HasWindowManager())
      Screenshot({opened[0].window, opened[1].window}, "two-players.png");
  }

  // The properties window opens wide enough for a text of about a hundred
  // characters; a longer one is drawn elided in the middle, whole in its
  // tooltip and in the box. The lone Cancel reads Close and cancels.
  void propertiesFitTheirTextsAndClose() {
    for (const int length : {100, 180}) {
      fs::path folder = scratch;
      const auto size = static_cast<std::size_t>(length);
      const std::string part = "folder-of-a-long-path";
      while (folder.string().size() + 2 * (part.size() + 1) < size)
        folder /= part;
      folder /= std::string(size - folder.string().size() - 1, 'x');
      fs::create_directories(folder);
      const std::string path = (folder / "long.wav").string();
      WriteWav(path, {8000, 8, 1}, 0.25);
      QWidget* dialog = Open("properties", path);
      QVERIFY(dialog != nullptr);
      auto* value = Child<QLineEdit>(dialog, "PathInfo");
      QVERIFY(value != nullptr);
      const QString whole = QString::fromStdString(folder.string());
      QCOMPARE(whole.size(), length);
      QCOMPARE(value->text(), whole);
      const int needs = value->fontMetrics().horizontalAdvance(whole);
      const QString seen = QString("%1 characters: %2 px of text, box %3 px")
                               .arg(length)
                               .arg(needs)
                               .arg(value->width());
      if (length <= 100) {
        QVERIFY2(value->width() > needs, qPrintable(seen));
        QVERIFY2(value->toolTip().isEmpty(), qPrintable(seen));
      } else {
        QVERIFY2(value->width() < needs, qPrintable(seen));
        QVERIFY2(value->width() > value->fontMetrics().averageCharWidth() * 90,
                 qPrintable(seen));
        QCOMPARE(value->toolTip(), whole);
        // Drawn as a box of that size showing the text elided to its room
        // (found by trying the widths that room can have), pixel for pixel
        // but for the odd antialiased edge.
        const QImage drawn =
            value->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int fewest = INT_MAX;
        QString best;
        for (int room = value->width() - 24; room <= value->width(); ++room) {
          QLineEdit reference;
          reference.setFont(value->font());
          reference.setReadOnly(true);
          reference.setFixedSize(value->size());
          reference.setText(
              value->fontMetrics().elidedText(whole, Qt::ElideMiddle, room));
          reference.setCursorPosition(0);
          const QImage expected =
              reference.grab().toImage().convertToFormat(QImage::Format_RGB32);
          if (expected.size() != drawn.size()) continue;
          int differ = 0;
          for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
              differ += drawn.pixel(x, y) != expected.pixel(x, y);
          if (differ < fewest) {
            fewest = differ;
            best = reference.text();
          }
        }
        QVERIFY2(best.contains(QChar(0x2026)), qPrintable(best));
        QVERIFY2(fewest < drawn.width() * drawn.height() / 200,
                 qPrintable(seen + QString(", %1 pixels differ from \"%2\"")
                                       .arg(fewest)
                                       .arg(best)));
      }
      // Nothing to type into: the keys start on Close.
      auto* box = Child<QDialogButtonBox>(dialog, "buttons");
      QCOMPARE(dialog->focusWidget(),
               static_cast<QWidget*>(box->button(QDialogButtonBox::Close)));
      QTest::mouseClick(box->button(QDialogButtonBox::Close), Qt::LeftButton);
      QTRY_VERIFY(closed);
    }
    // Close sends what Cancel sent, by click, Return or Escape.
    Probed lone(VEKDlgStyleModeless | VEKDlgStyleCancelButton);
    lone.SetVisibility(VEKShown);
    QWidget* window = VEKQtView::WidgetOf(&lone);
    QVERIFY(window != nullptr && QTest::qWaitForWindowExposed(window));
    auto* box = Child<QDialogButtonBox>(window, "buttons");
    QCOMPARE(box->buttons().size(), 1);
    QCOMPARE(box->buttons()[0]->text(),
             box->button(QDialogButtonBox::Close)->text());
    QTest::mouseClick(box->button(QDialogButtonBox::Close), Qt::LeftButton);
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    QCOMPARE(lone.log,
             (std::vector<std::string>(3, "VEKDiaCANCELNotification")));
  }

  // Under a locale with a decimal comma, the length, the slider's value and
  // `vekaudio info` write one decimal mark: the point, as in the C locale.
  void numbersShareOneDecimalMark() {
    const char* const german = "de_DE.UTF-8";
    if (std::setlocale(LC_ALL, german) == nullptr)
      QSKIP(
          "the locale de_DE.UTF-8 is not generated (scripts/install-deps.sh "
          "does it as root)");
    struct Restore {
      ~Restore() { std::setlocale(LC_ALL, "C"); }
    } restore;
    QCOMPARE(QString(std::localeconv()->decimal_point), QString(","));
    const std::string path = Scratch("comma.wav");
    WriteWav(path, {8000, 16, 1}, 1.5);
    QWidget* dialog = Open("player", path);
    QVERIFY(dialog != nullptr);
    QCOMPARE(Child<QLabel>(dialog, "infoLength")->text(), QString("1.500s"));
    auto* slider =
        VEKDlgModel::Find<VEKDlgSlider>(host->GetDialog(), "Position");
    QVERIFY(slider != nullptr);
    slider->SetCurrentValue(0.75f, 0);
    QCOMPARE(Child<QLabel>(dialog, "value")->text(), QString("0.750"));
    host.reset();
    QWidget* properties = Open("properties", path);
    QVERIFY(properties != nullptr);
    QCOMPARE(Child<QLineEdit>(properties, "LengthInfo")->text(),
             QString("1.500 s"));
    QProcess info;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", german);
    info.setProcessEnvironment(environment);
    info.start(VEKAUDIO_PROGRAM, {"info", QString::fromStdString(path)});
    QVERIFY(info.waitForFinished(10000));
    const QString out = QString::fromUtf8(info.readAllStandardOutput());
    QVERIFY2(out.contains("Length:     1.500 s"), qPrintable(out));
  }
};

int main(int argc, char** argv) {
  // Comes before the QApplication is constructed, and the order must stay so.
  VEKQtView::PrepareApplication();  // as the dialog program runs
  QApplication app(argc, argv);
  // Declared after the application, so it and any view or host it still holds are destroyed first;
  // widgets must not outlive the QApplication.
  QtDialogsTest test;
  // Returns 0 only when no test failed, which becomes the exit code.
  return QTest::qExec(&test, argc, argv);
}
#include "QtDialogsTest.moc"
