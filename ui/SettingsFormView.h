#pragma once

#include <string>
#include <vector>

#include "ui/Toolkit.h"

// The settings dialog as a view sees it. The dialog's behaviour (what is
// enabled, what OK does) lives in its presenter; a toolkit renders this
// model and reports the user's actions back. Main thread only.

// The update kinds the dialog offers, with their numbers.
enum class TSettingsKind { None = 0, Share = 1, Remote = 2, ExtendedList = 4 };

struct TSettingsFormItem {
  std::string caption;
  bool checked = false;
  bool enabled = true;
};

struct TSettingsFormModel {
  std::string caption;  // of the window
  TSettingsKind kind = TSettingsKind::None;
  std::string path;  // share path (edtPath)
  bool pathEnabled = false;
  std::string exPathes;  // list of paths (edtExPathes)
  bool exPathesEnabled = false;
  std::vector<TSettingsFormItem> items;  // components (lstList)
  bool okEnabled = false;
};

// What the user can do in the dialog. The presenter keeps the model up to
// date and calls the view's Refresh after each change.
class ISettingsFormPresenter {
 public:
  virtual ~ISettingsFormPresenter() = default;
  virtual const TSettingsFormModel& Model() const = 0;
  virtual void KindClicked(TSettingsKind kind) = 0;
  virtual void PathEdited(const std::string& text) = 0;
  virtual void ExPathesEdited(const std::string& text) = 0;
  // Ticks or unticks the item (an item that is not enabled stays as it is).
  virtual void ItemClicked(int index) = 0;
  virtual void OkClicked() = 0;
  // Cancel, or the window's close box: the window closes.
  virtual void CancelClicked() = 0;
};

// The settings window of a toolkit. Show makes it visible without waiting;
// the user's actions reach the presenter from the toolkit's event handling
// (ProcessEvents) while the application's message loop runs. Hide closes it.
class ISettingsFormView : public IWindowView {
 public:
  // The model changed: draw it again.
  virtual void Refresh() = 0;
};
