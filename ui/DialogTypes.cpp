/*
 * Works out which modal result a row of buttons gives for Enter, for Escape and when nobody can
 * answer. The three answer functions fall back to mrCancel when no button qualifies, so an empty
 * row gives 2.
 */
#include "ui/DialogTypes.h"

#include <algorithm>
#include <iterator>

std::vector<TDialogButton> AnswerButtons(const std::vector<TDialogButton>& buttons) {
  std::vector<TDialogButton> answers;
  std::copy_if(buttons.begin(), buttons.end(), std::back_inserter(answers),
               [](const TDialogButton& button) { return button.modalResult != mrNone; });
  return answers;
}

int DefaultDialogAnswer(const std::vector<TDialogButton>& buttons) {
  const std::vector<TDialogButton> answers = AnswerButtons(buttons);
  if (answers.empty()) return mrCancel;
  const auto found = std::find_if(answers.begin(), answers.end(),
                                  [](const TDialogButton& button) { return button.isDefault; });
  return found != answers.end() ? found->modalResult : answers.front().modalResult;
}

int EscapeDialogAnswer(const std::vector<TDialogButton>& buttons) {
  const auto found = std::find_if(buttons.begin(), buttons.end(), [](const TDialogButton& button) {
    return button.isCancel && button.modalResult != mrNone;
  });
  return found != buttons.end() ? found->modalResult : mrCancel;
}

int SafeDialogAnswer(const std::vector<TDialogButton>& buttons) {
  const std::vector<TDialogButton> answers = AnswerButtons(buttons);
  // The count leaves out buttons with mrNone, so a row of OK and a help button still gives mrOk.
  // With two or more answers, the cancel button decides.
  if (answers.size() == 1) return answers.front().modalResult;
  return EscapeDialogAnswer(buttons);
}
