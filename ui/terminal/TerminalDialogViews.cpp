/*
 * Writes the message and error dialogs as plain lines and gets their answers through the shared
 * TerminalScreen. ShowModal reads the presenter's model, writes the caption and texts, and hands
 * the buttons to Answer together with the default and the safe answer worked out from the same
 * buttons. The model is all the views ask of their presenters.
 */
#include "ui/terminal/TerminalDialogViews.h"

#include <utility>

namespace {

// A caption "Copy" with the warning icon gives "Copy [Предупреждение]"; a type without an icon
// word, such as mtCustom, leaves the caption bare.
std::string Heading(const std::string& caption, TMessageBoxIcon icon) {
  const std::string word = IconWord(icon);
  return word.empty() ? caption : caption + " [" + word + "]";
}

class TerminalMessageDialogView : public IMessageDialogView {
 public:
  TerminalMessageDialogView(std::shared_ptr<TerminalScreen> screen,
                            IMessageDialogPresenter& presenter)
      : FScreen(std::move(screen)), FPresenter(presenter) {}

  int ShowModal() override {
    const TMessageDialogModel& model = FPresenter.Model();
    FScreen->WriteLine(Heading(model.caption, DialogTypeIcon(model.type)));
    // WriteLine would put out a blank line for an empty text, so empty parts are skipped.
    if (!model.message.empty()) FScreen->WriteLine(model.message);
    if (!model.details.empty()) {
      FScreen->WriteLine("Подробно:");
      FScreen->WriteLine(model.details);
    }
    // An empty list must not reach Answer: on a terminal it would show a prompt without choices
    // and turn down every number typed.
    const std::vector<TDialogButton> answers = model.Answers();
    // Without a button only closing the window is left.
    if (answers.empty()) return EscapeDialogAnswer(model.buttons);
    return FScreen->Answer(DialogChoices(answers), DefaultDialogAnswer(answers),
                           SafeDialogAnswer(answers));
  }

 private:
  std::shared_ptr<TerminalScreen> FScreen;
  // Only a reference, so the presenter has to outlive the view; the screen is shared and stays as
  // long as a view holds it.
  IMessageDialogPresenter& FPresenter;
};

class TerminalErrorDialogView : public IErrorDialogView {
 public:
  TerminalErrorDialogView(std::shared_ptr<TerminalScreen> screen, IErrorDialogPresenter& presenter)
      : FScreen(std::move(screen)), FPresenter(presenter) {}

  // Everything is written unfolded at once; folding changes nothing here.
  void Refresh() override {}

  int ShowModal() override {
    const TErrorDialogModel& model = FPresenter.Model();
    // The heading knows two marks here, question or error; the model has no other icon to pass on.
    FScreen->WriteLine(Heading(
        model.caption, model.questionIcon ? TMessageBoxIcon::Question : TMessageBoxIcon::Error));
    FScreen->WriteLine(model.title);
    for (const TErrorDialogRow& row : model.rows) FScreen->WriteLine("- " + row.Msg);
    if (model.detailsOffered) {
      FScreen->WriteLine("Подробно:");
      FScreen->WriteLine(model.altMsg);
    }
    // Independent of the details above: either part, both or neither may be written.
    if (model.responseOffered) {
      FScreen->WriteLine("Ответ сервера:");
      FScreen->WriteLine(model.response);
    }
    return FScreen->Answer(DialogChoices(model.buttons), DefaultDialogAnswer(model.buttons),
                           SafeDialogAnswer(model.buttons));
  }

 private:
  std::shared_ptr<TerminalScreen> FScreen;
  IErrorDialogPresenter& FPresenter;
};

}  // namespace

std::unique_ptr<IMessageDialogView> MakeTerminalMessageDialogView(
    std::shared_ptr<TerminalScreen> screen, IMessageDialogPresenter& presenter) {
  return std::make_unique<TerminalMessageDialogView>(std::move(screen), presenter);
}

std::unique_ptr<IErrorDialogView> MakeTerminalErrorDialogView(
    std::shared_ptr<TerminalScreen> screen, IErrorDialogPresenter& presenter) {
  return std::make_unique<TerminalErrorDialogView>(std::move(screen), presenter);
}
