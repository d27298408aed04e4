#include "appserver/ErrorDocument.h"

#include <fmt/format.h>

#include "common/XmlHelpers.h"
#include "common/protocol/ReplyTexts.h"

ServerError MakeRefusal(int64_t code, std::string message, std::string alterMsg) {
  ServerError error;
  error.code = code;
  error.message = std::move(message);
  error.alterMsg = std::move(alterMsg);
  return error;
}

ServerError MakeOrvError(int code, const std::string& text) {
  ServerError error;
  error.form = ErrorForm::Orv;
  error.code = code;
  error.message = fmt::format("{}{:04d}: {}", kReplyServerMessagePrefix, code, text);
  return error;
}

std::string ErrorDocumentXml(const ServerError& error) {
  XmlNode root = NewXMLRoot("ERROR");
  // Tests presence, not value, so a code of 0 is still written.
  if (error.code) root.SetAttribute("code", *error.code);
  SetChildCData(root, "MESSAGE", error.message);
  if (!error.alterMsg.empty()) SetChildCData(root, "ALTERMSG", error.alterMsg);
  if (!error.params.empty()) SetChildCData(root, "PARAMS", error.params);
  if (error.ignorable) {
    XmlNode list = root.AppendChild("IGNORE_PARAMS");
    for (const IgnorableCase& ignorable : error.ignoreCases) {
      XmlNode item = list.AppendChild("IGNORE_PARAMS");
      item.SetAttribute("CODE", ignorable.code);
      item.SetAttribute("PARAM", ignorable.param);
    }
  }
  return root.Xml();
}

std::string ErrorResultText(const ServerError& error) {
  switch (error.form) {
    case ErrorForm::Orv:
      return error.message;
    case ErrorForm::Exception:
      return kReplyExceptionPrefix + ErrorDocumentXml(error);
    case ErrorForm::Error:
      break;
  }
  return kReplyErrorPrefix + ErrorDocumentXml(error);
}

// Bases are initialised before members, so the message is read before error is moved into FError.
ETaskRefused::ETaskRefused(ServerError error)
    : Exception(error.message), FError(std::move(error)) {}

void Refuse(int64_t code, std::string message, std::string alterMsg) {
  throw ETaskRefused(MakeRefusal(code, std::move(message), std::move(alterMsg)));
}
