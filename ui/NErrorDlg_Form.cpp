/*
 * Builds the model of the server error dialog from the response, message and extended information,
 * and updates it while the dialog is open. Show runs Init and then ShowModal on one stack object.
 * The fold button calls DetailsClicked, which changes the model and has the view redraw through
 * Changed. FView is set only while ShowModal runs, so the HideDetails call in Init refreshes
 * nothing.
 */
#include "ui/NErrorDlg_Form.h"

#include "common/TextUtils.h"
#include "common/XmlHelpers.h"
#include "jobs/NError.h"
#include "ui/Application.h"
#include "ui/Toolkit.h"

namespace {

constexpr char kTitle[] = "Ошибки при выполнении операции.";
constexpr char kIgnoreQuestion[] = " Игнорировать?";
constexpr char kFolded[] = "<<";
constexpr char kUnfolded[] = ">>";

}  // namespace

void TNErrorDlg::Init(const std::string& AResponseData, const std::string& AMessage,
                      const std::string& AExInfo, bool ACanIgnore, bool ACanIgnoreAll) {
  FCanIgnore = ACanIgnore;
  FModel = TErrorDialogModel();
  FModel.caption = Application().Title();
  FModel.title = kTitle;
  if (FCanIgnore) FModel.title += kIgnoreQuestion;
  FModel.questionIcon = FCanIgnore;

  if (FCanIgnore) {
    FModel.buttons.push_back({"Да", mrYes, true, false});
    if (ACanIgnoreAll) FModel.buttons.push_back({"Да для всех", mrYesToAll, false, false});
    FModel.buttons.push_back({"Нет", mrCancel, false, true});
  } else {
    // One button serves both Enter and Escape. Its result is mrCancel, so a caller that looks for
    // mrYes or mrYesToAll never takes it as consent to ignore.
    FModel.buttons.push_back({"OK", mrCancel, true, true});
  }

  const XmlNode root = ResponseRoot(AResponseData);
  XmlNode list;
  if (!root.IsNull()) {
    FModel.response = root.Xml();
    if (FindChildNode(root, "ERROR-LIST", list)) AddListRows(list);
  } else {
    FModel.response = AResponseData;
  }
  // The fallback row is for a response without an ERROR-LIST; a list that is present but has no
  // entries does not count as missing. The value 1 sets bit 0 of Flags, which marks the row
  // ignorable.
  if (list.IsNull()) FModel.rows.push_back({AMessage, FCanIgnore ? 1 : 0});
  FModel.altMsg = AExInfo;
  FModel.detailsOffered = !FModel.altMsg.empty();
  FModel.responseOffered = IsDeveloperMode() && !FModel.response.empty();
  HideDetails();
}

XmlNode TNErrorDlg::ResponseRoot(const std::string& AResponseData) {
  if (AResponseData.empty()) return XmlNode();
  try {
    return LoadXMLRoot(AResponseData);
  } catch (const std::exception&) {
    // An answer that is no XML is shown as it came.
    return XmlNode();
  }
}

void TNErrorDlg::AddListRows(const XmlNode& list) {
  for (const XmlNode& entry : ChildElements(list)) {
    Variant flags;
    GetAttr(entry, "flags", flags);
    // The default 0 covers an absent attribute; text that is no number raises, and the error
    // leaves Init before the extended information and fold state are set.
    FModel.rows.push_back({GetChildCData(entry, "MESSAGE").ToString(), VarToIntDef(flags, 0)});
  }
}

int TNErrorDlg::ShowModal() {
  const std::unique_ptr<IErrorDialogView> view = GetToolkit()->CreateErrorDialogView(*this);
  FView = view.get();
  // Clears FView on every way out, exceptions included. Being declared after the view, it is
  // destroyed first, so FView never points to a destroyed view.
  struct Forget {
    IErrorDialogView*& view;
    ~Forget() { view = nullptr; }
  } forget{FView};
  return view->ShowModal();
}

void TNErrorDlg::HideDetails() {
  FModel.unfolded = false;
  FModel.errorTab = false;
  FModel.detailsTab = false;
  FModel.responseTab = false;
  FModel.activePage = TErrorDialogPage::Error;
  FModel.detailsCaption = kFolded;
  Changed();
}

void TNErrorDlg::ShowDetails() {
  FModel.unfolded = true;
  FModel.errorTab = true;
  FModel.detailsTab = FModel.detailsOffered;
  FModel.responseTab = FModel.responseOffered;
  // Without extended information the error page stays in front, even when the response tab is
  // shown.
  FModel.activePage = FModel.detailsTab ? TErrorDialogPage::Details : TErrorDialogPage::Error;
  FModel.detailsCaption = kUnfolded;
  Changed();
}

void TNErrorDlg::DetailsClicked() {
  // errorTab changes together with unfolded, so it tells the fold state.
  if (FModel.errorTab) {
    HideDetails();
  } else {
    ShowDetails();
  }
}

void TNErrorDlg::CopyClicked() { GetToolkit()->SetClipboardText(CopyText()); }

std::string TNErrorDlg::CopyText() const {
  std::string text;
  for (const TErrorDialogRow& row : FModel.rows) AppendWithSeparator(text, row.Msg, "\r\r");
  // Rows "A" and "B" with the information "C" give A, B and C with two CRs between them; the last
  // pair is added even when altMsg is empty.
  return text + "\r\r" + FModel.altMsg;
}

void TNErrorDlg::Changed() {
  if (FView) FView->Refresh();
}

int TNErrorDlg::ShowDlg(const ENError& E, bool ACanIgnore) {
  const TIgnoreParams* ignoreParams = E.IgnoreParams();
  // Parameters that are present but empty count as none. The flag matters only when ACanIgnore is
  // true, as Init adds the "Да для всех" button in that branch alone.
  return Show(E.ResponseData(), E.Msg(), E.Info(), ACanIgnore,
              ignoreParams != nullptr && !ignoreParams->empty());
}

int TNErrorDlg::Show(const std::string& AResponseData, const std::string& AMessage,
                     const std::string& AExInfo, bool ACanIgnore, bool ACanIgnoreAll) {
  TNErrorDlg dialog;
  dialog.Init(AResponseData, AMessage, AExInfo, ACanIgnore, ACanIgnoreAll);
  return dialog.ShowModal();
}
