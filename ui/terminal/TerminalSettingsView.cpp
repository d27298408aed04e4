/*
 * Shows the settings form as text and turns typed commands into calls to its presenter. With a
 * terminal input, Show registers the view with the screen, whose ServeInput then has it handle one
 * command at a time; without one, Show posts a cancel instead. The view keeps no settings: drawing
 * and commands both read the presenter's model afresh. A command does not redraw the form by
 * itself; that comes through Refresh or Repaint.
 */
#include "ui/terminal/TerminalSettingsView.h"

#include <fmt/format.h>

#include <utility>

#include "common/TextUtils.h"
#include "ui/Application.h"

namespace {

constexpr char kCommands[] =
    "Команды: 1, 2, 4 - тип обновления; p - полный путь; l - список путей; "
    "t N - отметить компонент N; o - OK; c - отмена";

std::string Tick(bool checked) { return checked ? "[x]" : "[ ]"; }

std::string Unavailable(bool enabled) { return enabled ? "" : " (недоступно)"; }

class TerminalSettingsFormView : public ISettingsFormView, private TerminalScreen::InputHandler {
 public:
  TerminalSettingsFormView(std::shared_ptr<TerminalScreen> screen,
                           ISettingsFormPresenter& presenter)
      : FScreen(std::move(screen)), FPresenter(presenter), FAlive(std::make_shared<bool>(true)) {}
  // The screen holds plain pointers to its handlers, so a view destroyed without Hide has to be
  // taken out here.
  ~TerminalSettingsFormView() override { FScreen->RemoveInputHandler(this); }

  void SetCaption(const std::string& caption) override { FCaption = caption; }

  void Show() override {
    FVisible = true;
    Draw();
    if (FScreen->Streams().inputIsTerminal) {
      FScreen->AddInputHandler(this);
      return;
    }
    // Nobody can type a command here, so the form is shown once and answered with cancel.
    FScreen->WriteLine("Ответ: Отмена");
    // The presenter outlives its view: while the view lives, so does it.
    std::weak_ptr<bool> alive = FAlive;
    ISettingsFormPresenter& presenter = FPresenter;
    // Posted, not called, so that Show has returned before the presenter may close the window and
    // destroy this view. If the view is gone by the time the work runs, the lock fails and nothing
    // is called.
    Application().Post([alive, &presenter] {
      if (alive.lock()) presenter.CancelClicked();
    });
  }

  void Hide() override {
    FVisible = false;
    FScreen->RemoveInputHandler(this);
  }

  void Repaint() override { Refresh(); }

  void Refresh() override {
    // Without a terminal input the form was written once by Show, and each refresh would only add
    // another copy to the output.
    if (FVisible && FScreen->Streams().inputIsTerminal) Draw();
  }

 private:
  void Draw() {
    const TSettingsFormModel& model = FPresenter.Model();
    // A caption given by SetCaption wins over the model's; an empty one counts as not given.
    const std::string caption = FCaption.empty() ? model.caption : FCaption;
    std::string text = caption + "\n";
    text += "Тип обновления:\n";
    text += fmt::format("  1 {} Общая папка\n", Tick(model.kind == TSettingsKind::Share));
    text += fmt::format("      Полный путь: {}{}\n", model.path, Unavailable(model.pathEnabled));
    text += fmt::format("  2 {} Удаленное соединение\n", Tick(model.kind == TSettingsKind::Remote));
    text +=
        fmt::format("  4 {} Расширенный список\n", Tick(model.kind == TSettingsKind::ExtendedList));
    text += fmt::format("      Список путей: {}{}\n", model.exPathes,
                        Unavailable(model.exPathesEnabled));
    text += "Компоненты:\n";
    for (size_t i = 0; i < model.items.size(); ++i) {
      const TSettingsFormItem& item = model.items[i];
      // Numbers start at 1 for the user; the "t" command takes the 1 off again, so component 3 is
      // items[2].
      text += fmt::format("  {} {} {}{}\n", i + 1, Tick(item.checked), item.caption,
                          item.enabled ? "" : " (обязательный)");
    }
    text += fmt::format("OK: {}", model.okEnabled ? "доступна" : "недоступна");
    if (FScreen->Streams().inputIsTerminal) text += std::string("\n") + kCommands;
    FScreen->WriteLine(text);
  }

  void Say(const std::string& text) { FScreen->WriteLine(text); }

  // Reads and handles one command. A call to the presenter is the last
  // thing done: it may close the window and destroy this view.
  void ServeInput() override {
    std::string line;
    if (!FScreen->ReadLine("> ", line)) {
      // The end of the input counts as cancel, since no further command can come.
      FPresenter.CancelClicked();
      return;
    }
    line = Trim(line);
    std::string command;
    std::string argument;
    SplitAt(line, ' ', command, argument);
    const TSettingsFormModel& model = FPresenter.Model();
    if (command == "1" || command == "2" || command == "4") {
      // The digit typed is used directly as the TSettingsKind value, so the commands and the enum
      // have to change together. The check above leaves std::stoi only "1", "2" or "4".
      FPresenter.KindClicked(static_cast<TSettingsKind>(std::stoi(command)));
    } else if (command == "p" || command == "l") {
      const bool path = command == "p";
      if (!(path ? model.pathEnabled : model.exPathesEnabled)) {
        Say("Поле недоступно.");
        return;
      }
      // The text may follow the command, or is asked for when nothing does. The end of the input
      // at this second prompt leaves the field as it is, but an empty line is passed on as an
      // empty text.
      if (argument.empty() &&
          !FScreen->ReadLine(path ? "Полный путь: " : "Список путей: ", argument)) {
        return;
      }
      if (path) {
        FPresenter.PathEdited(Trim(argument));
      } else {
        FPresenter.ExPathesEdited(Trim(argument));
      }
    } else if (command == "t") {
      // Text that is no number becomes 0, which the range check below turns down with the same
      // message as a number past the list.
      const int number = StrToIntDef(argument, 0);
      if (number < 1 || number > static_cast<int>(model.items.size())) {
        Say("Нет компонента с таким номером.");
      } else if (!model.items[static_cast<size_t>(number - 1)].enabled) {
        Say("Обязательный компонент нельзя снять.");
      } else {
        FPresenter.ItemClicked(number - 1);
      }
    } else if (command == "o") {
      // The view itself holds back OK while the model does not allow it, as there is no greyed
      // button to stop the user.
      if (!model.okEnabled) {
        Say("Кнопка OK недоступна.");
      } else {
        FPresenter.OkClicked();
      }
    } else if (command == "c") {
      FPresenter.CancelClicked();
    } else if (!command.empty()) {
      Say("Неизвестная команда.");
    }
  }

  std::shared_ptr<TerminalScreen> FScreen;
  ISettingsFormPresenter& FPresenter;
  // The view holds the lasting reference, so weak copies of it tell posted work whether the view
  // still exists. The value itself is not read.
  std::shared_ptr<bool> FAlive;
  std::string FCaption;
  bool FVisible = false;
};

}  // namespace

std::unique_ptr<ISettingsFormView> MakeTerminalSettingsFormView(
    std::shared_ptr<TerminalScreen> screen, ISettingsFormPresenter& presenter) {
  return std::make_unique<TerminalSettingsFormView>(std::move(screen), presenter);
}
