#pragma once

#include <string>
#include <vector>

// The platform's message box flags and button ids, with their numbers.
// Button sets (the low 4 bits of the flags):
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
constexpr unsigned MB_YESNOCANCEL = 0x3;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_RETRYCANCEL = 0x5;
constexpr unsigned MB_CANCELTRYCONTINUE = 0x6;
constexpr unsigned MB_TYPEMASK = 0xF;
// Icons:
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr unsigned MB_ICONMASK = 0xF0;
// The default button, counted from the left:
constexpr unsigned MB_DEFBUTTON1 = 0x000;
constexpr unsigned MB_DEFBUTTON2 = 0x100;
constexpr unsigned MB_DEFBUTTON3 = 0x200;
constexpr unsigned MB_DEFBUTTON4 = 0x300;
constexpr unsigned MB_DEFMASK = 0xF00;

// Button ids, as a message box returns them.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDTRYAGAIN = 10;
constexpr int IDCONTINUE = 11;

enum class TMessageBoxIcon { None, Error, Question, Warning, Information };

// The buttons of a message box with these flags, left to right. An unknown
// button set shows OK alone.
std::vector<int> MessageBoxButtons(unsigned flags);

// The button that Enter presses: the one MB_DEFBUTTONn names, or the first
// when the set has fewer buttons.
int DefaultMessageBoxButton(unsigned flags);

// The answer given when nobody can be asked: Cancel, else No, else Abort,
// else the only button (OK). It never agrees to anything.
int SafeMessageBoxAnswer(unsigned flags);

TMessageBoxIcon MessageBoxIcon(unsigned flags);

// The Russian caption of a button, for toolkits that draw their own.
std::string MessageBoxButtonCaption(int id);

// Shows a plain message box through the toolkit in use, with the application
// title as caption, and returns the button pressed (ID*). Main thread.
int ShowMessageBox(const std::string& text, unsigned flags);
