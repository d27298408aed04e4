#pragma once

#include <fmt/format.h>

#include <string>

#include "ui/DialogTypes.h"

// Short questions and notices on the platform's standard message dialog:
// the type's own caption ("Подтверждение", "Предупреждение", "Ошибка",
// "Информация"; the application title for mtCustom), the standard button
// captions and results (Yes 6, No 7, OK 1, Cancel 2 ...), the type icon and
// no details. The forms with `Args` first format `AMsg` with them
// (fmt::make_format_args), then behave as the plain form.
//
// Class operations only. Main thread only.
class TDlg {
 public:
  // Shows the dialog; returns the modal result. An empty button set means
  // Yes and No for mtConfirmation and OK for every other type.
  static int MsgBox(const std::string& AMsg, TMsgDlgType ADlgType,
                    const TMsgDlgButtons& AButtons = {});
  static int MsgBox(const std::string& AMsg, fmt::format_args Args, TMsgDlgType ADlgType,
                    const TMsgDlgButtons& AButtons = {});

  // A confirmation with Yes, No and Cancel; returns the modal result.
  static int YesNoCancel(const std::string& AMsg);
  static int YesNoCancel(const std::string& AMsg, fmt::format_args Args);

  // A confirmation with Yes and No, and Cancel when `ACancelBtn`. True for
  // Yes, false for No; Cancel, or a dialog closed without an answer, raises
  // the silent abort (EAbort).
  static bool Confirm(const std::string& AMsg, bool ACancelBtn = false);
  static bool Confirm(const std::string& AMsg, fmt::format_args Args, bool ACancelBtn = false);

  // A notice with OK; afterwards the silent abort when `AbortMode`.
  static void Info(const std::string& AMsg, bool AbortMode = false);
  static void Info(const std::string& AMsg, fmt::format_args Args, bool AbortMode = false);
  static void Warn(const std::string& AMsg, bool AbortMode = false);
  static void Warn(const std::string& AMsg, fmt::format_args Args, bool AbortMode = false);
  static void Error(const std::string& AMsg, bool AbortMode = false);
  static void Error(const std::string& AMsg, fmt::format_args Args, bool AbortMode = false);

 private:
  static void Notice(const std::string& AMsg, TMsgDlgType ADlgType, bool AbortMode);
};
