#pragma once

#include <exception>
#include <string>

#include "ui/DialogTypes.h"
#include "ui/MessageDialogView.h"

// The program's own message dialog: a message that the toolkit sizes to its
// text, a type icon and sound, Russian button captions, and an optional
// details text that the user can unfold and copy with Ctrl+C. The class
// operations (ShowDlg and the Show... calls) make one for a single modal
// showing; `Sender` is accepted for the callers' sake and not used.
//
// In the details layout (type mtError, or a details text without buttons)
// the dialog has a resizable window with "OK" and the fold button on the
// right and no bottom row; otherwise the bottom row holds the buttons of
// the set, and the details, if any, can only be copied.
//
// Lives for one showing, on the stack of its caller. Main thread only.
class TMsgDlg : public IMessageDialogPresenter {
 public:
  TMsgDlg() = default;
  TMsgDlg(const TMsgDlg&) = delete;
  TMsgDlg& operator=(const TMsgDlg&) = delete;

  const std::string& DlgMessage() const { return FMsg; }
  void SetDlgMessage(const std::string& message) { FMsg = message; }
  const std::string& Info() const { return FInfo; }
  void SetInfo(const std::string& info) { FInfo = info; }
  TMsgDlgType DlgType() const { return FDlgType; }
  void SetDlgType(TMsgDlgType type) { FDlgType = type; }
  const TMsgDlgButtons& DlgBtns() const { return FBtns; }
  void SetDlgBtns(const TMsgDlgButtons& buttons) { FBtns = buttons; }

  bool IsDetailsLayout() const;

  // Prepares what the dialog shows from its type, message, details and
  // buttons, with the application title as caption; returns true.
  bool Init();
  // Shows the prepared dialog through the toolkit in use; returns the
  // modal result.
  int ShowModal();

  const TMessageDialogModel& Model() const override { return FModel; }
  // Places CopyText on the clipboard.
  void CopyClicked() override;
  // The message, CR LF and the details text, trimmed at both ends.
  std::string CopyText() const;

  // Makes, prepares and shows a dialog; returns its modal result (0 when it
  // could not be prepared).
  static int ShowDlg(TMsgDlgType ADlgType, const void* Sender, const std::string& AMsg,
                     const std::string& AInfo, const TMsgDlgButtons& AButtons);
  static int ShowConfirmation(const void* Sender, const std::string& Msg,
                              const TMsgDlgButtons& Buttons);
  static int ShowInformation(const void* Sender, const std::string& Msg,
                             const TMsgDlgButtons& Buttons);
  // Information with a details text, in the details layout.
  static int ShowInformation(const void* Sender, const std::string& Msg, const std::string& AInfo);
  static int ShowWarning(const void* Sender, const std::string& Msg, const TMsgDlgButtons& Buttons);
  // An error dialog for an exception: the message and details of an ENError
  // (Msg, Info); of an error raised through the COM layer whose message is an
  // XML document, the CDATA texts of its first MESSAGE and ALTERMSG
  // elements; otherwise the exception's message. Lone line feeds become
  // CR LF.
  static int ShowException(const void* Sender, const std::exception& E);

 private:
  // The message as the dialog shows it.
  std::string ShownMessage() const;
  std::vector<TDialogButton> BottomRow() const;

  std::string FMsg;
  std::string FInfo;
  TMsgDlgType FDlgType = mtCustom;
  TMsgDlgButtons FBtns;
  TMessageDialogModel FModel;
};
