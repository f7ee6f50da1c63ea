#include "VEKQtView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <atomic>

#include "VEKDlgDialog.h"
#include "VEKDlgModel.h"
#include "VEKDlgNotify.h"
#include "VEKMainLoop.h"
#include "VEKQtViewImpl.h"

using vekqt::Entry;
using vekqt::Is;

namespace {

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
  // The hook is a plain function with a data pointer, so the Pump travels as `data`. It may run on
  // a worker thread; postEvent may be called from there and takes ownership of the event.
  static void Hook(void* data) { static_cast<Pump*>(data)->Post(); }
  void Post() {
    // The exchange lets one caller through: the first sees false and posts, while later callers
    // see true and rely on the event already under way.
    if (!posted_.exchange(true, std::memory_order_acq_rel))
      QCoreApplication::postEvent(this, new QEvent(Type()));
  }

 protected:
  bool event(QEvent* event) override {
    if (event->type() != Type()) return QObject::event(event);
    // The flag must be cleared before the queue is processed. Cleared afterwards, a wake-up
    // arriving between the last message and the store would see true, post nothing, and leave its
    // message waiting.
    posted_.store(false, std::memory_order_release);
    VEKMainLoop::ProcessPending();
    return true;
  }

 private:
  static QEvent::Type Type() {
    // One event number for the whole process. The static is initialised once even when two threads
    // arrive here together, which matters because Post() may run on a worker.
    static const QEvent::Type type =
        static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  std::atomic<bool> posted_{false};
};

}  // namespace

vekqt::Entry* VEKQtView::Impl::Find(const VEKDialog* window) {
  auto it = entries.find(window);
  return it == entries.end() ? nullptr : &it->second;
}

void VEKQtView::Impl::OnChange(VEKDialog* window, const char* property) {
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

int VEKQtView::Impl::ShowNotice(const VEKNoticeRecord& record) {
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

namespace {
// The active view, or null. It is set just by a view that also creates its Impl; a second view
// keeps a null impl_, and its destructor leaves everything as it is.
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
  // The listener is already in place at this point, so a window created while the existing ones
  // are being built is reported as well.
  for (VEKDialog* window : VEKDlgModel::GetTopLevelWindows())
    impl->BuildTree(window);
  Pump* pump = Pump::Get();
  VEKMainLoop::SetWakeUpHook(&Pump::Hook, pump);
  // Messages queued before the hook was set woke nobody; this first event delivers them.
  pump->Post();
}

VEKQtView::~VEKQtView() {
  if (impl_ == nullptr) return;
  // The three connections are cut before anything is deleted, so that neither a model change nor a
  // notice can reach an Impl that is being torn down.
  VEKMainLoop::SetWakeUpHook(nullptr, nullptr);
  VEKDlgModel::SetNoticeHandler(nullptr);
  VEKDlgModel::RemoveChangeListener(impl_->listener);
  std::vector<QWidget*> topLevel;
  for (auto& [window, entry] : impl_->entries) {
    // Collects just the roots: dialogs whose widget has no parent. Deleting a root takes its
    // controls and owned dialogs with it, so deleting every entry's widget would free some of them
    // twice.
    if (dynamic_cast<VEKDlgDialog*>(entry.window) != nullptr &&
        entry.widget->parentWidget() == nullptr)
      topLevel.push_back(entry.widget);
  }
  // Emptied before the widgets go, so that lookups made during their destruction do not return
  // dying widgets.
  impl_->entries.clear();
  impl_->windows.clear();
  for (QWidget* widget : topLevel) delete widget;
  delete impl_;
  g_view = nullptr;
}

void VEKQtView::PrepareApplication() {
  // Being set is what counts: even an empty value is left alone.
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
  // Matches the exact widget recorded by Build. Inner parts, such as the knob or the value label
  // of a slider, are not in the map and give null.
  auto it = windows.find(widget);
  return it == windows.end() ? nullptr : it->second;
}
