#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "common/XmlNode.h"
#include "jobs/NServerJobs.h"
#include "jobs/NServerResult.h"

// A handler of server errors: called with the job, its error and the redo
// flag; it marks the error handled when it has dealt with it, and sets the
// flag to have the job run again.
using TNServerResultHandlerProc =
    std::function<void(const INServerJobPtr& job, const INServerErrorPtr& error, bool& redo)>;

// The code of the server error that ends the program.
constexpr int32_t kCloseProgramErrorCode = 8;

// Answers of the server error dialog that ask to ignore the error and run
// the task again; any other answer refuses.
constexpr int kIgnoreAnswerYes = 6;        // "Да": the listed cases, each with its parameter
constexpr int kIgnoreAnswerYesToAll = 14;  // "Да для всех": the listed codes, any parameter

// What the error handlers and the result documents ask of the user
// interface. The program installs the dialogs of the toolkit in use at start
// and the closing of its main window; a member left empty answers as a user
// who declines: the error dialog refuses, the question answers No, a notice
// shows nothing, and no window is closed.
struct ServerErrorPrompts {
  // The server error dialog for `error`; the modal result (kIgnoreAnswerYes,
  // kIgnoreAnswerYesToAll, or a refusal).
  std::function<int(INServerError& error)> ShowServerError;
  // A question with Yes and No and no Cancel: true for Yes. May raise the
  // silent abort when the question is closed without an answer.
  std::function<bool(const std::string& text)> Confirm;
  // A modal warning, and a modal information, with an OK button.
  std::function<void(const std::string& text)> ShowWarning;
  std::function<void(const std::string& text)> ShowInformation;
  // Closes the application's main window so that the close cannot be vetoed,
  // which ends the program.
  std::function<void()> CloseMainWindow;
};

// Installs the prompts; returns the ones installed before. Main thread.
ServerErrorPrompts SetServerErrorPrompts(ServerErrorPrompts prompts);
const ServerErrorPrompts& GetServerErrorPrompts();

// The registry of server error handlers, chosen by error code, with a
// default handler for every error that is still not handled after that. The
// program fills it once at start (RegisterStandardHandlers) and only reads it
// afterwards.
//
// Process-wide; class operations only. Main thread only: job results are
// handled there.
class TNServerErrorHandlers {
 public:
  TNServerErrorHandlers() = delete;

  // Adds the handler for errors with code ACode; a second handler for the
  // same code fails with "Duplicates not allowed".
  static void RegisterHandler(int64_t ACode, TNServerResultHandlerProc AHandler);
  // Installs the default handler (empty: none).
  static void SetDefaultHandler(TNServerResultHandlerProc AHandler);
  // Forgets every handler.
  static void Clear();

  // Sets Redo to false, calls the handler for the error's code (the code
  // widened with its sign), then, when the error is still not handled, the
  // default handler.
  static void Handle(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& Redo);

  // Registers the handlers of program start: the ignorable-error handler as
  // the default, the close handler for code 8 and the reconnect handler for
  // E_ABORT. Fails with "Duplicates not allowed" when they are registered.
  static void RegisterStandardHandlers();

  // An ignorable error: shows the server error dialog; "Да" or "Да для
  // всех" writes the ignore list into the job's task document (code only for
  // the latter) and asks for a redo. The error is handled either way, so a
  // refusal ends in the silent abort. A not ignorable error is left alone.
  static void IgnorableErrorHandler(const INServerJobPtr& job, const INServerErrorPtr& error,
                                    bool& redo);
  // Code 8: under the session's interactive lock, closes the main window and
  // marks the error handled; nothing when the lock is taken.
  static void CloseHandler(const INServerJobPtr& job, const INServerErrorPtr& error, bool& redo);
  // A lost connection: when the job's session is active and the interactive
  // lock is free, asks whether to reconnect; Yes asks for a redo. The error
  // is handled either way, so No ends in the silent abort; a connection given
  // up so is logged with the error's text and noted (ServerConnectionGivenUp),
  // so that the run that ends in the abort can tell a failure from a cancel.
  static void ReconnectHandler(const INServerJobPtr& job, const INServerErrorPtr& error,
                               bool& redo);
};

// Whether a lost server connection was given up (its reconnect declined)
// since the last ClearServerConnectionGivenUp. Main thread.
bool ServerConnectionGivenUp();
void ClearServerConnectionGivenUp();

// The text of a list of warnings or hints: each entry followed by CR LF,
// numbered "1. ", "2. " ... when there is more than one; empty for none.
std::string MessageListText(const std::vector<std::string>& entries);

// Parses the answer of a task and takes its warnings and hints out of it.
// The answering elements are the root, or the children of a root named TASK
// (ignoring case); of each, the child nodes of every WARNINGS (HINTS) child
// are warnings (hints), by their text content, each text once; the last
// WARNINGS and the last HINTS child are then removed. Returns the document
// (the document node; a new empty document for an empty text) and the two
// lists as message list text. Fails with "Error loading XML" (and the
// parser's reason) when the text is no XML. Main thread.
XmlNode ParseResultDocument(const std::string& text, std::string& warnings, std::string& hints);

// ParseResultDocument, then the warnings in a warning dialog and, once that
// is closed, the hints in an information dialog, each only when there are
// any. Returns the document node. Main thread.
XmlNode LoadResultDocument(const std::string& text);

// The XML text of LoadResultDocument's document.
std::string ResultXMLText(const std::string& text);

// Runs a task written as XML text on the process-wide session (waiting,
// flags kExecDefaultFlags) and returns its answer. Fails as LoadXMLRoot on
// bad task text and raises the task's error (an ENError, or the silent
// abort after a handler declined). Main thread.
std::string ExecXMLTask(const std::string& text);

// The text of an error for the user: Msg of an ENError, the message of any
// other error.
std::string ErrorMessageOf(const std::exception& error);
