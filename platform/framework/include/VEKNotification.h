/// @file
/// Notifications.
#pragma once

#include "VEKBaseUnknown.h"

/// Notifications: the events that commands send each other (a button was
/// pressed, a dialog was confirmed, a thread message arrived).
///
/// Class identity is by name: every notification class has a static
/// ClassName() and answers IsAKindOf(name) for its own name and the names of
/// all its bases, compared by TEXT (strcmp), so a name built at run time
/// matches as well as the constant.
///
/// Ownership: notifications are plain owned objects, not reference counted.
/// A control or dialog owns one instance of each notification it can send
/// (returned by its Get...Notification() accessors, valid while it lives);
/// transient notifications such as the queue's single-message notification
/// live for the duration of one delivery.
///
/// Delivered on the main thread only (see VEKCommand::SendNotification).
class VEKNotification : public VEKBaseUnknown {
 public:
  VEKNotification();
  ~VEKNotification() override;

  /// "VEKNotification".
  static const char* ClassName();
  /// The most derived class's name.
  virtual const char* GetClassName() const;
  /// -1 when `name` is this class's name or a base's (by text), 0 otherwise
  /// (also for null).
  virtual int IsAKindOf(const char* name) const;

 protected:
  /// Helper for overrides: -1 when `name` equals `own` by text.
  static int NameMatches(const char* name, const char* own);
};

/// A notification class with a fixed name and no payload; controls and dialogs
/// use one per event kind ("VEKPushBActivateNotification", ...).
#define VEK_DECLARE_SIMPLE_NOTIFICATION(ClassNameId)                  \
  class ClassNameId : public VEKNotification {                        \
   public:                                                            \
    static const char* ClassName() { return #ClassNameId; }           \
    const char* GetClassName() const override { return ClassName(); } \
    int IsAKindOf(const char* name) const override {                  \
      return NameMatches(name, ClassName())                           \
                 ? -1                                                 \
                 : VEKNotification::IsAKindOf(name);                  \
    }                                                                 \
  }

/// @name The toolkit's notification classes
///@{

/// One class per event: a button pressed, a slider released (modify) or
/// dragged, an editor edited, a list line selected, a dialog's OK, Cancel and
/// Close, and the window manager's close.
VEK_DECLARE_SIMPLE_NOTIFICATION(VEKPushBActivateNotification);
VEK_DECLARE_SIMPLE_NOTIFICATION(VEKSliderModifyNotification);
VEK_DECLARE_SIMPLE_NOTIFICATION(VEKSliderDragNotification);
VEK_DECLARE_SIMPLE_NOTIFICATION(VEKEditorModifyNotification);
VEK_DECLARE_SIMPLE_NOTIFICATION(VEKSelectorSelectNotification);
VEK_DECLARE_SIMPLE_NOTIFICATION(VEKDiaOKNotification);
VEK_DECLARE_SIMPLE_NOTIFICATION(VEKDiaCANCELNotification);
VEK_DECLARE_SIMPLE_NOTIFICATION(VEKDiaCLOSENotification);
VEK_DECLARE_SIMPLE_NOTIFICATION(VEKWindCloseNotification);
///@}
