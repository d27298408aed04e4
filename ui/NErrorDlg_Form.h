#pragma once

#include <concepts>
#include <memory>
#include <string>

#include "common/XmlNode.h"
#include "ui/ErrorDialogView.h"

class ENError;

// The server error dialog: one row per message of the server's error list,
// the question whether to ignore the error when it may be ignored ("Да" 6,
// "Да для всех" 14 when all cases may be ignored, "Нет" 2; without the
// question only "OK", result 2), and, folded away at first, the extended
// information and, for developers, the server's raw answer. The server
// error handlers show it with ShowDlg and act on the modal result.
//
// Lives for one showing, on the stack of ShowDlg. Main thread only.
class TNErrorDlg : public IErrorDialogPresenter {
 public:
  TNErrorDlg() = default;
  TNErrorDlg(const TNErrorDlg&) = delete;
  TNErrorDlg& operator=(const TNErrorDlg&) = delete;

  // Fills the dialog, with the application title as caption. An
  // `AResponseData` that is an XML document shows its root element as the
  // server's answer and, when the root has an ERROR-LIST child, one row per
  // entry (its "flags" attribute, 0 when absent, and the CDATA text of its
  // MESSAGE); otherwise the one row `AMessage`, ignorable when
  // `ACanIgnore`, and the raw text as the answer. The details start
  // folded. An entry whose "flags" is no number raises EConvertError.
  void Init(const std::string& AResponseData, const std::string& AMessage,
            const std::string& AExInfo, bool ACanIgnore, bool ACanIgnoreAll);
  bool CanIgnore() const { return FCanIgnore; }

  // Shows the filled dialog through the toolkit in use; returns the modal
  // result.
  int ShowModal();

  // Folded: only the messages, no tab headers, the fold button reads "<<".
  void HideDetails();
  // Unfolded: the tab headers of "Ошибка", of "Подробно" when there is
  // extended information, of "Ответ сервера" for a developer when there is
  // an answer; "Подробно" in front when shown; the fold button reads ">>".
  void ShowDetails();

  const TErrorDialogModel& Model() const override { return FModel; }
  // Folds the unfolded details, unfolds the folded ones.
  void DetailsClicked() override;
  // Places CopyText on the clipboard.
  void CopyClicked() override;
  // The non-empty row messages joined with two CRs, then two CRs and the
  // extended information.
  std::string CopyText() const;

  // For an error of the system: its response data, Msg and Info; all cases
  // may be ignored when the error has ignore parameters.
  static int ShowDlg(const ENError& E, bool ACanIgnore);
  // For a server error: its GetResponseData, GetMessage, GetExInfo,
  // GetIgnorable and HasIgnoreParams.
  template <class TServerError>
  requires requires(TServerError& e) {
    { e.GetResponseData() } -> std::convertible_to<std::string>;
    { e.GetMessage() } -> std::convertible_to<std::string>;
    { e.GetExInfo() } -> std::convertible_to<std::string>;
    { e.GetIgnorable() } -> std::convertible_to<bool>;
    { e.HasIgnoreParams() } -> std::convertible_to<bool>;
  }
  static int ShowDlg(TServerError& E) {
    return Show(E.GetResponseData(), E.GetMessage(), E.GetExInfo(), E.GetIgnorable(),
                E.HasIgnoreParams());
  }
  template <class TServerError>
  static int ShowDlg(const std::shared_ptr<TServerError>& E) {
    return ShowDlg(*E);
  }

 private:
  static int Show(const std::string& AResponseData, const std::string& AMessage,
                  const std::string& AExInfo, bool ACanIgnore, bool ACanIgnoreAll);
  // The root element of a response that is an XML document; null otherwise.
  static XmlNode ResponseRoot(const std::string& AResponseData);
  // One row per entry of the server's error list.
  void AddListRows(const XmlNode& list);
  void Changed();

  bool FCanIgnore = false;
  TErrorDialogModel FModel;
  IErrorDialogView* FView = nullptr;  // while shown
};
