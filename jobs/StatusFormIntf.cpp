/*
 * Hands out status forms through one process-wide factory slot, with a form that has no window as
 * the fallback while the slot is empty. The fallback keeps its texts and numbers in plain fields.
 * Its ShowModal runs the main thread's queue until work running there calls Close or unsetModal,
 * which sets the flag that the loop tests.
 */
#include "jobs/StatusFormIntf.h"

#include <utility>

#include "jobs/MainThread.h"
#include "jobs/NError.h"

namespace {

constexpr int kModalResultClosedByWork = 8;

// The status form when no user interface is installed: it keeps what it is
// told and, when shown modally, serves the main thread's queue until the work
// closes it.
class TWindowlessStatusForm : public IStatusForm {
 public:
  std::string GetCaption() override { return FCaption; }
  void SetCaption(const std::string& text) override { FCaption = text; }
  std::string GetInfo() override { return FInfo; }
  void SetInfo(const std::string& text) override { FInfo = text; }
  bool GetProgressMode() override { return FProgressMode; }
  void SetProgressMode(bool progressMode) override { FProgressMode = progressMode; }
  int GetMax() override { return FMax; }
  void SetMax(int value) override { FMax = value; }
  int GetPosition() override { return FPosition; }
  void SetPosition(int value) override { FPosition = value; }

  int ShowModal() override {
    IMainThreadPtr mainThread = GetMainThread();
    if (!mainThread) throw ENError("ShowModal: main thread is not installed", -1);
    FModal = true;
    // Cleared for each show, since the previous one leaves it true and the loop would otherwise
    // end at once.
    FModalEnded = false;
    while (!FModalEnded) {
      mainThread->ProcessMessages();
      // ProcessMessages may have run the Close that ends the show; waiting after that could block
      // with nothing left to wake it.
      if (!FModalEnded) mainThread->WaitMessage();
    }
    FModal = false;
    return kModalResultClosedByWork;
  }
  void Show() override {}
  void Hide() override {}
  void Close() override {
    if (FModal) FModalEnded = true;
  }
  void setModal() override {}
  void unsetModal() override { Close(); }

 private:
  std::string FCaption = "Выполнение...";
  std::string FInfo;
  bool FProgressMode = true;
  int FMax = 100;
  int FPosition = 0;
  bool FModal = false;
  bool FModalEnded = false;
};

TStatusFormFactory& Factory() {
  static TStatusFormFactory factory;
  return factory;
}

}  // namespace

TStatusFormFactory SetStatusFormFactory(TStatusFormFactory factory) {
  // The old factory goes back to the caller, who can install it again later.
  return std::exchange(Factory(), std::move(factory));
}

IStatusFormPtr NewStatusForm(int flags) {
  if (Factory()) return Factory()(flags);
  return std::make_shared<TWindowlessStatusForm>();
}
