#include "appserver/ServerOptions.h"

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <map>

#include "common/TextUtils.h"
#include "platform/Errors.h"

namespace {

[[noreturn]] void BadValue(const std::string& name, const std::string& value,
                           const std::string& expected) {
  throw EConvertError(fmt::format("{}: '{}' is not {}", name, value, expected));
}

int ParseInt(const std::string& name, const std::string& text, int minimum, int maximum) {
  int32_t value = StrToIntDef(text, minimum - 1);
  if (text.empty() || value < minimum || value > maximum) {
    BadValue(name, text, fmt::format("a number from {} to {}", minimum, maximum));
  }
  return value;
}

bool ParseBool(const std::string& name, const std::string& text) {
  std::string lower = LowerCaseAscii(text);
  if (lower == "1" || lower == "true" || lower == "yes") return true;
  if (lower == "0" || lower == "false" || lower == "no") return false;
  BadValue(name, text, "true or false");
}

// "HEAD:TAIL" split at the first colon; both parts must be present (TAIL may be empty only
// when `tailOptional`).
void SplitPair(const std::string& name, const std::string& value, bool tailOptional,
               std::string& head, std::optional<std::string>& tail) {
  size_t colon = value.find(':');
  head = value.substr(0, colon);
  tail.reset();
  if (colon != std::string::npos) tail = value.substr(colon + 1);
  if (head.empty() || (!tail && !tailOptional)) BadValue(name, value, "of the form NAME:VALUE");
}

FaultRule TextFault(const std::string& name, const std::string& value, FaultKind kind) {
  FaultRule rule;
  rule.kind = kind;
  std::optional<std::string> text;
  SplitPair(name, value, false, rule.selector, text);
  rule.text = *text;
  return rule;
}

// SELECTOR:CODE:TEXT
FaultRule CodeTextFault(const std::string& name, const std::string& value, FaultKind kind,
                        int64_t minimum, int64_t maximum) {
  FaultRule rule;
  rule.kind = kind;
  std::optional<std::string> rest;
  SplitPair(name, value, false, rule.selector, rest);
  size_t colon = rest->find(':');
  if (colon == std::string::npos) BadValue(name, value, "of the form NAME:CODE:TEXT");
  std::string code = rest->substr(0, colon);
  int64_t number = 0;
  try {
    number = StrToInt64(code);
  } catch (const EConvertError&) {
    BadValue(name, code, "a number");
  }
  if (number < minimum || number > maximum) BadValue(name, code, "a valid error code");
  rule.code = number;
  rule.text = rest->substr(colon + 1);
  return rule;
}

// SELECTOR[:N]; N (default 1) is how many matching requests the fault applies to.
FaultRule CountedFault(const std::string& name, const std::string& value, FaultKind kind) {
  FaultRule rule;
  rule.kind = kind;
  std::optional<std::string> count;
  SplitPair(name, value, true, rule.selector, count);
  rule.uses = count ? ParseInt(name, *count, 1, 1000000) : 1;
  return rule;
}

void ParseListen(const std::string& value, AppServerOptions& options) {
  size_t colon = value.rfind(':');
  if (colon == std::string::npos || colon == 0) BadValue("--listen", value, "ADDRESS:PORT");
  std::string host = value.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  options.listenHost = host;
  options.listenPort = ParseInt("--listen", value.substr(colon + 1), 0, 65535);
}

using ValueHandler = std::function<void(const std::string& name, const std::string& value,
                                        AppServerOptions& options)>;

const std::map<std::string, ValueHandler>& ValueSwitches() {
  using O = AppServerOptions;
  using S = const std::string&;
  static const std::map<std::string, ValueHandler> switches = {
      {"--listen", [](S, S v, O& o) { ParseListen(v, o); }},
      {"--port-file", [](S, S v, O& o) { o.portFile = v; }},
      {"--corba-listen", [](S, S v, O& o) { o.corbaListen = v; }},
      {"--corba-port-file", [](S, S v, O& o) { o.corbaPortFile = v; }},
      {"--corba-ssl-cert", [](S, S v, O& o) { o.corbaSslCert = v; }},
      {"--corba-ssl-key", [](S, S v, O& o) { o.corbaSslKey = v; }},
      {"--corba-ssl-ca", [](S, S v, O& o) { o.corbaSslCA = v; }},
      {"--stats", [](S, S v, O& o) { o.statsFile = v; }},
      {"--users", [](S, S v, O& o) { o.usersFile = v; }},
      {"--cert-ok", [](S n, S v, O& o) { o.certOk = ParseBool(n, v); }},
      {"--slow-task", [](S, S v, O& o) { o.slowTasks.push_back(v); }},
      {"--slow-ms", [](S n, S v, O& o) { o.slowMs = ParseInt(n, v, 0, 3600000); }},
      {"--master", [](S, S v, O& o) { o.masterDir = v; }},
      {"--resource-description", [](S, S v, O& o) { o.resourceDescriptionFile = v; }},
      {"--update-kind", [](S n, S v, O& o) { o.updateKind = ParseInt(n, v, 0, 4); }},
      {"--share-folder", [](S, S v, O& o) { o.shareFolder = v; }},
      {"--paths-list", [](S, S v, O& o) { o.pathsList = v; }},
      {"--update-server-ini", [](S, S v, O& o) { o.updateServerIni = v; }},
      {"--update-server-ini-file", [](S, S v, O& o) { o.updateServerIniFile = v; }},
      {"--updater-params", [](S, S v, O& o) { o.updaterParamsFile = v; }},
      {"--warning",
       [](S n, S v, O& o) {
         FaultRule rule = TextFault(n, v, FaultKind::Error);
         o.warnings.push_back({rule.selector, rule.text});
       }},
      {"--hint",
       [](S n, S v, O& o) {
         FaultRule rule = TextFault(n, v, FaultKind::Error);
         o.hints.push_back({rule.selector, rule.text});
       }},
      {"--gate",
       [](S n, S v, O& o) {
         GateRule rule;
         std::optional<std::string> count;
         SplitPair(n, v, false, rule.selector, count);
         rule.count = ParseInt(n, *count, 2, 1000);
         o.gates.push_back(rule);
       }},
      {"--gate-ms", [](S n, S v, O& o) { o.gateWaitMs = ParseInt(n, v, 1, 3600000); }},
      {"--fault-error",
       [](S n, S v, O& o) { o.faults.push_back(TextFault(n, v, FaultKind::Error)); }},
      {"--fault-exception",
       [](S n, S v, O& o) { o.faults.push_back(TextFault(n, v, FaultKind::Exception)); }},
      {"--fault-orv",
       [](S n, S v, O& o) { o.faults.push_back(CodeTextFault(n, v, FaultKind::Orv, 0, 9999)); }},
      {"--fault-ignorable",
       [](S n, S v, O& o) {
         o.faults.push_back(CodeTextFault(n, v, FaultKind::Ignorable, INT32_MIN, INT32_MAX));
       }},
      {"--fault-code8",
       [](S n, S v, O& o) { o.faults.push_back(CountedFault(n, v, FaultKind::Code8)); }},
      {"--fault-abort",
       [](S n, S v, O& o) { o.faults.push_back(CountedFault(n, v, FaultKind::Abort)); }},
      {"--fault-drop",
       [](S n, S v, O& o) { o.faults.push_back(CountedFault(n, v, FaultKind::Drop)); }},
      {"--fault-bad-gzip",
       [](S n, S v, O& o) { o.faults.push_back(CountedFault(n, v, FaultKind::BadGzip)); }},
      {"--fault-job-fail",
       [](S n, S v, O& o) {
         FaultRule rule;
         rule.kind = FaultKind::JobFail;
         std::optional<std::string> message;
         SplitPair(n, v, true, rule.selector, message);
         rule.text = message.value_or("");
         o.faults.push_back(rule);
       }},
  };
  return switches;
}

}  // namespace

AppServerOptions ParseAppServerOptions(const std::vector<std::string>& args) {
  AppServerOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (size_t equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (name == "--help" || name == "-h") {
      options.showHelp = true;
      continue;
    }
    if (name == "--verbose" && !value) {
      options.verbose = true;
      continue;
    }
    if (name == "--fault-bad-gzip" && !value) {
      // Alone: every task's answer is damaged.
      options.faults.push_back({FaultKind::BadGzip, "*", -1, 0, ""});
      continue;
    }
    auto handler = ValueSwitches().find(name);
    if (handler == ValueSwitches().end()) throw EConvertError("Unknown switch: " + name);
    if (!value) {
      if (i + 1 >= args.size()) throw EConvertError(name + " needs a value");
      value = args[++i];
    }
    handler->second(name, *value, options);
  }
  return options;
}
