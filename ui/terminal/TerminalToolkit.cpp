/*
 * Implements the toolkit's operations on one TerminalScreen, made in the constructor and handed to
 * each view. Sharing it lets a message box or a dialog close a progress line before writing its
 * own text. ProcessEvents passes control to the screen, which lets its newest input handler read a
 * command.
 */
#include "ui/terminal/TerminalToolkit.h"

#include <iostream>
#include <vector>

#include "platform/Terminal.h"
#include "ui/MessageBox.h"
#include "ui/terminal/TerminalDialogViews.h"
#include "ui/terminal/TerminalSettingsView.h"
#include "ui/terminal/TerminalWindowViews.h"

TerminalToolkit::TerminalToolkit(TerminalStreams streams)
    : FScreen(std::make_shared<TerminalScreen>(streams)) {}

TerminalToolkit::~TerminalToolkit() = default;

void TerminalToolkit::ProcessEvents() { FScreen->ServeInput(); }

// Each button's identifier is used as the answer of its choice, so the value Answer returns is
// already the message box result. An icon adds its word to the caption, as in "Caption [Ошибка]".
int TerminalToolkit::ShowMessageBox(const std::string& text, const std::string& caption,
                                    unsigned flags) {
  const std::string icon = IconWord(MessageBoxIcon(flags));
  FScreen->WriteLine(icon.empty() ? caption : caption + " [" + icon + "]");
  FScreen->WriteLine(text);
  std::vector<TerminalChoice> choices;
  for (int button : MessageBoxButtons(flags)) {
    choices.push_back({MessageBoxButtonCaption(button), button});
  }
  return FScreen->Answer(choices, DefaultMessageBoxButton(flags), SafeMessageBoxAnswer(flags));
}

// A terminal has no cancel button (Ctrl-C is its cancel) and no frame to
// close: the events are never reported.
std::unique_ptr<IProgressView> TerminalToolkit::CreateProgressView(IProgressViewEvents&) {
  return MakeTerminalProgressView(FScreen);
}

bool TerminalToolkit::ShowsDesktopWindows() const { return false; }

std::unique_ptr<IStatusView> TerminalToolkit::CreateStatusView(IStatusViewEvents&) {
  return MakeTerminalStatusView(FScreen);
}

std::unique_ptr<IMessageDialogView> TerminalToolkit::CreateMessageDialogView(
    IMessageDialogPresenter& presenter) {
  return MakeTerminalMessageDialogView(FScreen, presenter);
}

std::unique_ptr<IErrorDialogView> TerminalToolkit::CreateErrorDialogView(
    IErrorDialogPresenter& presenter) {
  return MakeTerminalErrorDialogView(FScreen, presenter);
}

std::unique_ptr<ISettingsFormView> TerminalToolkit::CreateSettingsFormView(
    ISettingsFormPresenter& presenter) {
  return MakeTerminalSettingsFormView(FScreen, presenter);
}

void TerminalToolkit::SetClipboardText(const std::string& text) {
  FScreen->WriteLine("Скопировано в буфер обмена:");
  FScreen->WriteLine(text);
}

std::shared_ptr<TerminalToolkit> MakeDefaultTerminalToolkit() {
  // The values follow the field order of TerminalStreams. Whether the streams are terminals is
  // found out once, here; the width and the foreground are functions, asked again at each draw,
  // because a terminal can be resized and a process moved to the background during the run.
  return std::make_shared<TerminalToolkit>(TerminalStreams{
      &std::cin, platform::IsTerminal(platform::StandardStream::Input), &std::cerr,
      platform::IsTerminal(platform::StandardStream::Error),
      [] { return platform::TerminalColumns(platform::StandardStream::Error); },
      [] { return platform::IsTerminalForeground(platform::StandardStream::Error); }});
}
