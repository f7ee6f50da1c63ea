/// @file
/// A dialog window.
#pragma once

#include "VEKDialog.h"
#include "VEKNotification.h"

/// Style bits of a dialog that the toolkit interprets; other bits are stored.
enum : VEKStyle {
  VEKDlgStyleModeless = 0x1,        ///< without it a dialog is modal
  VEKDlgStyleCloseButton = 0x100,   ///< a Close button (close notification)
  VEKDlgStyleOKButton = 0x400,      ///< an OK button (OK notification)
  VEKDlgStyleCancelButton = 0x800,  ///< a Cancel button (cancel notification)
};

/// Standard buttons, as GetStandardButtons answers them.
enum {
  VEKDlgButtonOK = 1,
  VEKDlgButtonCancel = 2,
  VEKDlgButtonClose = 4,
};

/// A dialog window: a top-level (or nested) VEKDialog with the four standard
/// notifications that the user's confirm / cancel / close actions send.
///
/// Each dialog owns one instance of each notification; the user's action
/// (VEKDlgModel::ConfirmDialog and friends, or a desktop view) sends it with
/// the dialog as sender and as receiver, so subscriptions on the dialog
/// itself and on its ancestors see it. Every dialog can be confirmed,
/// cancelled and closed through the model; the style says which standard
/// buttons a view offers for that and whether the dialog is modal.
///
/// Threads: main thread only.
class VEKDlgDialog : public VEKDialog {
 public:
  /// A dialog window; `style` holds the VEKDlgStyle bits above.
  VEKDlgDialog(VEKDialog* parent, const VEKString& name, VEKStyle style);
  ~VEKDlgDialog() override;

  const char* GetWindowKind() const override;

  /// VEKDlgButtonOK | VEKDlgButtonCancel | VEKDlgButtonClose from the style;
  /// 0: none.
  int GetStandardButtons() const;
  /// A modal dialog blocks input to the rest of the application (its parent
  /// dialog included) while it is shown.
  bool IsModal() const;

  /// The file the dialog is about, named by whoever opened it there (a
  /// host, not the dialog). A view shows its name beside the title
  /// ("name.wav – Audio Recorder") so that windows of different files can be
  /// told apart; the title itself (GetTitle) does not change. Empty: none; a
  /// dialog without one inside another dialog is about its parent's file.
  void SetDocumentPath(const VEKString& path);
  /// The path set last; empty when none was set.
  const VEKString& GetDocumentPath() const;

  /// @name Notifications
  ///@{

  /// The notifications the user's OK, Cancel, Close button and the window
  /// manager's close send, with the dialog as sender and receiver. Owned by
  /// the dialog, valid while it lives.
  VEKNotification* GetDiaOKNotification();
  VEKNotification* GetDiaCANCELNotification();
  VEKNotification* GetDiaCLOSENotification();
  VEKNotification* GetWindCloseNotification();
  ///@}

 private:
  VEKDiaOKNotification ok_;
  VEKDiaCANCELNotification cancel_;
  VEKDiaCLOSENotification close_;
  VEKWindCloseNotification windClose_;
  VEKString document_;
};
