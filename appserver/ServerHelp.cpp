/*
 * Holds a usage text for the appserver command line as a single string literal, grouped by
 * listening, sessions, jobs, selectors, faults and the update service. The function takes no input
 * and computes nothing, so the text is not derived from the switch tables or from
 * AppServerOptions: switch names, ranges and defaults are repeated in it by hand. The header is
 * included for the declaration, against which the return type is checked, and for std::string.
 */
#include "appserver/ServerOptions.h"

// Returns a new string on each call, with the literal copied as it stands. No formatting pass runs
// over it, so braces and percent signs need no escaping, and placeholders such as FILE or SEL
// reach the reader unchanged. Numbers that mirror code elsewhere have to change together with that
// code: the 1000 of --slow-ms with slowMs, the 30000 of --gate-ms with gateWaitMs, the default of
// --listen with listenHost and listenPort, and the 0..4 of --update-kind with the range its
// handler passes to ParseInt.
std::string AppServerHelpText() {
  // In this raw string literal quotes, backslashes and line breaks stand for themselves. It ends
  // at the first closing parenthesis directly followed by a double quote, so that pair must not
  // occur in the text; ("CLIENTUPDATE.get_file") is fine because its quote comes before the
  // parenthesis. The text starts right after the opening parenthesis, so no blank line precedes
  // "Usage", and the line break before the closing one supplies the final newline. Indentation is
  // output too: the description column is made of spaces, and re-indenting the source would shift
  // what the user sees.
  return R"(Usage: appserver [switches]

A compact application server for the client updater's protocols: the HTTP wire
format (form and octet-stream POSTs to "/"), sessions, tasks, background jobs,
error documents and the CLIENTUPDATE service over a master folder. Once bound it
prints one line "listening on ADDRESS:PORT"; SIGTERM or SIGINT end it (exit 0).
Each switch takes its value as the next argument or after "=".

Listening and bookkeeping
  --listen ADDR:PORT      address to bind (default 127.0.0.1:0; port 0 = any free port)
  --port-file FILE        also write the bound port number to FILE
  --corba-listen ADDR:PORT  also serve the CORBA front there (port 0 = any free port):
                          the objects "SessionProvider", "DataSetProvider" and
                          "TransactEngine", reachable as corbaloc:iiop:1.2@ADDR:PORT/NAME
  --corba-port-file FILE  also write the CORBA front's port number to FILE
  --corba-ssl-cert FILE, --corba-ssl-key FILE, --corba-ssl-ca FILE
                          the CORBA front takes SSL connections only: its certificate
                          and key (PEM), and the authorities that client certificates
                          must chain to
  --stats FILE            rewrite FILE after every request with the request counts,
                          one "KEY COUNT" line per kind (the same text as GET /stats,
                          which answers on loopback only). Keys: the wire method
                          ("job_process", "job_get_status", ...) and, for tasks, the
                          task's ROOT or ROOT.action ("CLIENTUPDATE.get_file"); the
                          items of a TASK document count under their own keys.
  --verbose               log every request to stderr

Sessions
  --users FILE            accounts, one "name:password" line each ('#' starts a
                          comment); the password may be written as its digest,
                          "ver3:" + 32 hex digits of its MD5, instead of in clear.
                          "nobody" with the empty password is always allowed.
  --cert-ok BOOL          whether certificates pass PUBLIC verify_cert and crtlogin
                          (default true)

Jobs
  --slow-task SEL         answer the tasks SEL selects as background jobs: the reply is
                          "job started:N", then status documents until complete, then
                          the result on job_fetch (repeatable)
  --slow-ms N             how long such a job runs, in milliseconds (default 1000;
                          0 = complete at the first status query)

Selectors (SEL): "*" (everything), a wire method ("job_get_status"), a task's root
element ("CLIENTUPDATE") or root and action ("CLIENTUPDATE.get_file"); ASCII case is
ignored. N after a selector is how many matching requests a fault hits (default 1).

Faults (for tests that must reach the client's error paths)
  --fault-error SEL:MESSAGE       answer "error:" + error document with MESSAGE (always)
  --fault-exception SEL:MESSAGE   answer "exception:" + error document (always)
  --fault-orv SEL:CODE:TEXT       answer "ORV-CODE: TEXT", CODE in four digits (always)
  --fault-ignorable SEL:CODE:PARAM
                                  answer an ignorable error (code CODE, IGNORE_PARAMS
                                  with CODE and PARAM) until the task comes again with
                                  an ignore_exception for that code (and that PARAM,
                                  or no param)
  --fault-code8 SEL[:N]           answer an error document with code 8 (the client
                                  closes itself)
  --fault-abort SEL[:N]           answer an error document with code -2147467260
                                  (E_ABORT: the client offers to reconnect)
  --fault-drop SEL[:N]            close the connection without any answer
  --fault-bad-gzip[=SEL[:N]]      send the task's answer as a "gzipv2" payload whose
                                  CRC-32 is wrong; alone: every task's answer
  --fault-job-fail SEL[:MESSAGE]  run the task as a background job that reports
                                  progress and then ends with an error document
  --gate SEL:N                    hold the first N requests SEL selects until all N are
                                  being served at the same time, then answer them all;
                                  later requests pass at once (repeatable)
  --gate-ms N                     how long a request waits at a gate that stays shut
                                  before it is answered with an error document (default
                                  30000)
  --warning SEL:TEXT              add TEXT to WARNINGS in the answers of SEL (repeatable)
  --hint SEL:TEXT                 add TEXT to HINTS in the answers of SEL (repeatable)

Update service (CLIENTUPDATE)
  --master DIR                    master copy for compare_files and get_file
  --resource-description FILE     resource description XML; sent as
                                  client_resource_description and used for the
                                  resource masks (without it the built-in default
                                  list is used and the attribute is not sent)
  --update-kind N                 client_update_type_default (0..4)
  --share-folder PATH             client_share_folder
  --paths-list TEXT               client_pathes_list
  --update-server-ini TEXT        update_server_ini: ini text naming a separate update
                                  server
  --update-server-ini-file FILE   the same, read from FILE
  --updater-params FILE           XML text sent in the child client_updater_params
  Attributes whose switch is absent are not sent.

  -h, --help                      this text
)";
}
