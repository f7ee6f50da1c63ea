// A desktop view of the dialog toolkit in Qt 6 Widgets: one more backend
// beside the headless model, which stays the only state.
//
// The view listens to the model's changes (VEKDlgModel change listener),
// draws every window from its getters, and turns the user's input into the
// model's drive functions (Press, DragSlider, SetSliderByUser, SelectLine,
// EditText, ConfirmDialog, CancelDialog, CloseDialog, CloseWindowByUser), so
// the dialogs cannot tell which backend draws them.
//
// - A dialog is a window of its own, mapped when the program shows it
//   (VEKDialog::IsShown); its standard buttons follow its style, the window
//   manager's close sends the window-close notification, and a modal dialog
//   blocks the rest of the application. Its window title names the file it
//   is about (VEKDlgDialog::GetDocumentPath, its own or its parent's)
//   beside its title: "name.wav – Audio Recorder". OK is the default
//   button (Return); a lone Cancel reads Close and is the default.
// - The keyboard: Tab follows the grid, then the standard buttons; a new
//   window has the focus on its first sensitive control (a read-only box
//   does not count). A slider steps about a second per arrow (1 % of a
//   range under 100 s) and a tenth per page, each step one modify
//   notification.
// - A read-only editor asks for the width of its text, up to about 110
//   characters, and draws a longer one elided in the middle, whole in its
//   tooltip.
// - Controls sit in their dialog's grid (row, column, spans) or in their
//   frame's attachment rows; their widgets carry the window's name as
//   object name.
// - A notice (VEKDlgNotify::DisplayBlocked) is a modal message box; it
//   returns 0 when the user dismisses it, and the main-thread queue keeps
//   delivering meanwhile.
// - The main-thread queue and delayed destructions run from the Qt event
//   loop: the queue's wake-up hook posts an event to it (no timer).
//
// Threads: main thread only (the Qt GUI thread, which becomes the toolkit's
// main thread). Needs a QApplication for its whole life.
#pragma once

class QWidget;
class VEKDialog;

class VEKQtView {
 public:
  // Draws the windows that exist already and every later one; installs the
  // change listener, the notice handler and the queue's wake-up hook. One
  // view at a time: a second one replaces nothing and draws nothing.
  VEKQtView();
  // Removes the listener, handler and hook and deletes every widget; the
  // model's windows stay.
  ~VEKQtView();
  VEKQtView(const VEKQtView&) = delete;
  VEKQtView& operator=(const VEKQtView&) = delete;

  // Settings of the window system connection that suit a view whose
  // windows are redrawn many times a second in small parts; call before the
  // QApplication exists. On X11 the redrawn parts are sent in the
  // connection instead of through shared memory, which would need a round
  // trip to the server before every redraw. A setting the user made in the
  // environment is kept. Main thread; no result.
  static void PrepareApplication();

  // The widget that draws `window`; null when it has none (a plain
  // VEKDialog, a notice, a window gone, or no view).
  static QWidget* WidgetOf(const VEKDialog* window);
  // The window a widget draws; null for any other widget.
  static VEKDialog* WindowOf(const QWidget* widget);

 private:
  struct Impl;
  Impl* impl_;
};
