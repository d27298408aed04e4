#pragma once

#include <memory>
#include <string>

#include "jobs/StatusFormIntf.h"
#include "ui/Status_Form.h"

// The status window as server tasks and jobs reach it: IStatusForm over a
// TStatusForm that the adapter creates and owns. `AFlags` choose the
// buttons: kStatusFormCancelButton (1) shows "Отмена",
// kStatusFormBackgroundButton (2) shows "Скрыть". Dropping the last
// reference closes the window and frees it.
//
// Reference-counted (IStatusFormPtr). Main thread only.
class TStatusFormAdapter : public IStatusForm {
 public:
  explicit TStatusFormAdapter(int AFlags);
  ~TStatusFormAdapter() override;

  TStatusForm& Form() { return *FForm; }

  std::string GetCaption() override { return FForm->CaptionLine(); }
  void SetCaption(const std::string& text) override { FForm->SetCaptionLine(text); }
  std::string GetInfo() override { return FForm->Info(); }
  void SetInfo(const std::string& text) override { FForm->SetInfo(text); }
  bool GetProgressMode() override { return FForm->ProgressMode(); }
  void SetProgressMode(bool progressMode) override { FForm->SetProgressMode(progressMode); }
  int GetMax() override { return FForm->Max(); }
  void SetMax(int value) override { FForm->SetMax(value); }
  int GetPosition() override { return FForm->Position(); }
  void SetPosition(int value) override { FForm->SetPosition(value); }
  int ShowModal() override { return FForm->ShowModal(); }
  void Show() override { FForm->Show(); }
  void Hide() override { FForm->Hide(); }
  void Close() override { FForm->Close(); }
  void setModal() override { FForm->setModal(); }
  // Lets go of the blocked windows, then closes the window.
  void unsetModal() override;

 private:
  std::unique_ptr<TStatusForm> FForm;
};

// A new status window drawn by the toolkit in use, as IStatusForm.
IStatusFormPtr CreateStatusForm(int AFlags);

// Makes CreateStatusForm the factory of the job layer's status windows
// (SetStatusFormFactory), so that server tasks show their status in the
// toolkit's windows. The program calls it once at start, on the main thread.
void InstallStatusForms();
