/*
 * Converts between the result texts of server jobs, error objects and C++ exceptions.
 * CheckJobResult takes a finished job's text to ParseServerResult, and for a TASK document goes on
 * to match the answers with the task's items, changing both the document and the result text as it
 * goes. The error object that comes out keeps a handled flag, which decides whether it is later
 * raised as an ENError or as a silent EAbort. ExceptionToResultText works the other way: it writes
 * a caught exception in a form that ParseServerResult can read again.
 */
#include "jobs/NServerResult.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "common/TextUtils.h"
#include "common/XmlHelpers.h"
#include "jobs/NServerHandlers.h"
#include "platform/Errors.h"

namespace {

// A text shorter than the prefix compares unequal, so an empty result text matches no prefix.
bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string ChildCDataText(const XmlNode& node, const std::string& name) {
  const Variant value = GetChildCData(node, name);
  return value.IsUnassigned() ? std::string() : value.ToString();
}

// The next element of a TASK document or of its result, from `node` on:
// other nodes and `ignore_exception` elements do not answer items.
XmlNode ItemFrom(XmlNode node) {
  // Ends with an empty node when no item is left, which is what stops the loop in CheckJobResult.
  while (node && (!node.IsElement() || node.Name() == "ignore_exception")) {
    node = node.NextSibling();
  }
  return node;
}

XmlNode FirstItem(const XmlNode& parent) { return ItemFrom(parent.FirstChild()); }
XmlNode NextItem(const XmlNode& item) { return ItemFrom(item.NextSibling()); }

}  // namespace

// ---- TNServerErrorIntf ----

TNServerErrorIntf::TNServerErrorIntf(std::string ASourceType, std::string ASourceData,
                                     std::string AMessage, int32_t ACode)
    : FSourceType(std::move(ASourceType)),
      FSourceData(std::move(ASourceData)),
      FMessage(std::move(AMessage)),
      FCode(ACode) {}

std::shared_ptr<TNServerErrorIntf> TNServerErrorIntf::Create(std::string ASourceType,
                                                             std::string ASourceData,
                                                             std::string AMessage, int32_t ACode) {
  // Shared ownership from the start is required, because Handle calls shared_from_this.
  return std::make_shared<TNServerErrorIntf>(std::move(ASourceType), std::move(ASourceData),
                                             std::move(AMessage), ACode);
}

std::shared_ptr<TNServerErrorIntf> TNServerErrorIntf::CreateFromXML(const std::string& ASource) {
  std::string head;
  std::string data;
  SplitAt(ASource, ':', head, data);
  XmlNode root = LoadXMLRoot(data);
  // The split drops the colon, so it is put back: "error:<ERROR/>" gives the type "error:", which
  // GetResponseData can then compare with the full prefix.
  auto error = Create(head + ":", data, ChildCDataText(root, "MESSAGE"), -1);
  error->FExInfo = ChildCDataText(root, "ALTERMSG");
  error->FParams = ChildCDataText(root, "PARAMS");
  // A code that is no number must not hide the server's message behind a
  // conversion error: it reads as "no code".
  error->FCode = StrToIntDef(root.GetAttribute("code").value_or(""), -1);
  XmlNode list;
  // The outer IGNORE_PARAMS is the list and the inner elements of the same name are its entries.
  // An empty list still marks the error ignorable, while HasIgnoreParams stays false.
  if (FindChildNode(root, "IGNORE_PARAMS", list)) {
    error->FIgnorable = true;
    for (XmlNode item = FindChildElement(list, "IGNORE_PARAMS"); item;
         item = NextSameNameSibling(item)) {
      error->FIgnoreParams.push_back(
          {item.GetAttribute("CODE").value_or(""), item.GetAttribute("PARAM").value_or("")});
    }
  }
  return error;
}

const TIgnoreParam& TNServerErrorIntf::IgnoreParamAt(int index) const {
  // The negative test comes first because the cast would turn -1 into a huge unsigned number.
  if (index < 0 || static_cast<size_t>(index) >= FIgnoreParams.size()) {
    throw Exception(fmt::format("List index out of bounds ({})", index));
  }
  return FIgnoreParams[static_cast<size_t>(index)];
}

std::string TNServerErrorIntf::GetIgnoreParamCode(int index) { return IgnoreParamAt(index).Code; }

std::string TNServerErrorIntf::GetIgnoreParamValue(int index) { return IgnoreParamAt(index).Param; }

std::string TNServerErrorIntf::GetResponseData() {
  return FSourceType == kResultErrorPrefix ? FSourceData : std::string();
}

void TNServerErrorIntf::AssignIgnoreParams(const INServerJobPtr& job, bool codeOnly) {
  FIgnoreParams.WriteTo(job->GetTaskDoc(), FCode, codeOnly);
}

ENError TNServerErrorIntf::CreateException() {
  ENError error(FSourceData, FMessage, FExInfo, FCode);
  error.SetParams(FParams);
  // The ignore cases travel with the exception, but the ignorable and handled flags do not.
  for (const TIgnoreParam& item : FIgnoreParams) error.AddIgnoreParam(item.Code, item.Param);
  return error;
}

void TNServerErrorIntf::RaiseException() { throw CreateException(); }

void TNServerErrorIntf::RaiseOrAbort() {
  if (FHandled) throw EAbort();
  throw CreateException();
}

void TNServerErrorIntf::RaiseObjectOrAbort(std::exception_ptr& error) {
  if (!error) return;
  // The caller's pointer is emptied before either throw, so the same exception cannot be raised
  // from it twice.
  std::exception_ptr raised = std::exchange(error, nullptr);
  if (!FHandled) std::rethrow_exception(raised);
  throw EAbort();
}

void TNServerErrorIntf::Handle(const INServerJobPtr& job, bool& redo, bool raise) {
  TNServerErrorHandlers::Handle(job, shared_from_this(), redo);
  // With raise set and no redo this call does not return: it leaves by EAbort if a handler marked
  // the error handled, otherwise by ENError.
  if (raise && !redo) RaiseOrAbort();
}

// ---- Result texts ----

bool ParseServerResult(const std::string& text, INServerErrorPtr& error) {
  error = nullptr;
  if (StartsWith(text, kResultErrorPrefix) || StartsWith(text, kResultExceptionPrefix)) {
    error = TNServerErrorIntf::CreateFromXML(text);
  } else if (StartsWith(text, kResultServerMessagePrefix)) {
    // The prefix guarantees a dash at index 3, so the code is read from index 4: "ORV-1234" gives
    // 1234.
    const size_t dash = text.find('-');
    error = TNServerErrorIntf::Create(kResultServerMessagePrefix, text,
                                      "Произошла серверная ошибка\r" + text,
                                      ServerMessageCode(text, dash + 1));
  }
  return error != nullptr;
}

bool CheckJobResult(const INServerJobPtr& job, INServerErrorPtr& error) {
  error = nullptr;
  if (ParseServerResult(job->GetResultData(), error)) {
    // Cleared because the error object now carries the content.
    job->SetResultData(std::string());
    return true;
  }
  XmlNode task = job->GetTaskDoc();
  if (!task || task.Name() != "TASK") return false;

  XmlNode resultRoot = LoadXMLRoot(job->GetResultData());
  XmlNode item = FirstItem(task);
  XmlNode answer = FirstItem(resultRoot);
  // Items and answers are paired by position. With three items answered true then false, the first
  // is removed and the second and third stay for a rerun.
  while (item && answer) {
    const std::string completed = answer.GetAttribute("completed").value_or("");
    if (completed == "false") {
      const Variant errStr = GetChildCData(answer, "errStr");
      // Without errStr the text stays empty, matches no prefix and leaves the error null, so the
      // function answers false although the item failed.
      const std::string text =
          errStr.IsUnassigned() ? std::string() : kResultErrorPrefix + errStr.ToString();
      ParseServerResult(text, error);
      job->SetResultData(resultRoot.Xml());
      return error != nullptr;
    }
    if (completed == "true") {
      // Done: a rerun of the document repeats only the items after it.
      XmlNode done = item;
      // The next item must be found before the removal, while this one still has its siblings.
      item = NextItem(item);
      task.RemoveChild(done);
    } else {
      // Any other value of completed leaves the item in the document and moves on.
      item = NextItem(item);
    }
    answer = NextItem(answer);
  }
  return false;
}

std::string ExceptionToResultText(const std::exception& E) {
  const auto* exception = dynamic_cast<const Exception*>(&E);
  const std::string message = exception ? exception->Message() : std::string(E.what());
  // Returned without wrapping, so that ParseServerResult still recognises it as a server message
  // and reads its code.
  if (StartsWith(message, kResultServerMessagePrefix)) return message;
  XmlNode root = NewXMLRoot("ERROR");
  SetChildCData(root, "MESSAGE", message);
  // ENError is tested first and wins if an error is both kinds. With neither, no code is written
  // and CreateFromXML reads -1.
  if (const auto* error = dynamic_cast<const ENError*>(&E)) {
    root.SetAttribute("code", error->Code());
  } else if (const auto* component = dynamic_cast<const IComponentResultCode*>(&E)) {
    root.SetAttribute("code", component->ResultCode());
  }
  return kResultExceptionPrefix + root.Xml();
}
