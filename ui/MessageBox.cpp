/*
 * Decodes the flags of a message box by masking out one field at a time: button set, icon and
 * default button. The default and the unattended answer are both picked from the list
 * MessageBoxButtons returns, which is never empty, so front() is valid. ShowMessageBox passes the
 * flags to the toolkit undecoded.
 */
#include "ui/MessageBox.h"

#include <algorithm>

#include "ui/Application.h"
#include "ui/Toolkit.h"

std::vector<int> MessageBoxButtons(unsigned flags) {
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
      return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
      return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
      return {IDYES, IDNO};
    case MB_RETRYCANCEL:
      return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE:
      return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default:
      return {IDOK};
  }
}

int DefaultMessageBoxButton(unsigned flags) {
  const std::vector<int> buttons = MessageBoxButtons(flags);
  // The shift turns the field into a zero-based index: MB_YESNO with MB_DEFBUTTON2 is 0x104, which
  // gives index 1 and IDNO. MB_DEFBUTTON4 gives 3, past the end of that set, so IDYES is returned.
  const size_t index = (flags & MB_DEFMASK) >> 8;
  return index < buttons.size() ? buttons[index] : buttons.front();
}

int SafeMessageBoxAnswer(unsigned flags) {
  const std::vector<int> buttons = MessageBoxButtons(flags);
  // The order decides when several are present: MB_YESNOCANCEL gives IDCANCEL, not IDNO.
  for (int safe : {IDCANCEL, IDNO, IDABORT}) {
    if (std::find(buttons.begin(), buttons.end(), safe) != buttons.end()) return safe;
  }
  return buttons.front();
}

TMessageBoxIcon MessageBoxIcon(unsigned flags) {
  switch (flags & MB_ICONMASK) {
    case MB_ICONERROR:
      return TMessageBoxIcon::Error;
    case MB_ICONQUESTION:
      return TMessageBoxIcon::Question;
    case MB_ICONWARNING:
      return TMessageBoxIcon::Warning;
    case MB_ICONINFORMATION:
      return TMessageBoxIcon::Information;
    default:
      return TMessageBoxIcon::None;
  }
}

std::string MessageBoxButtonCaption(int id) {
  switch (id) {
    case IDOK:
      return "OK";
    case IDCANCEL:
      return "Отмена";
    case IDABORT:
      return "Прервать";
    case IDRETRY:
    case IDTRYAGAIN:
      return "Повторить";
    case IDIGNORE:
      return "Пропустить";
    case IDYES:
      return "Да";
    case IDNO:
      return "Нет";
    case IDCONTINUE:
      return "Продолжить";
    default:
      return std::to_string(id);
  }
}

int ShowMessageBox(const std::string& text, unsigned flags) {
  return GetToolkit()->ShowMessageBox(text, Application().Title(), flags);
}
