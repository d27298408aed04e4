/*
 * Turns server text into an error and writes the error's ignorable cases back into a task element.
 * Text that loads as XML is read by element and attribute, while other text is split at markers
 * and its code read from a fixed position. Either way the error gets an ignore list, which copies
 * of the error share until EnsureIgnoreParams gives the one being changed its own.
 */
#include "jobs/NError.h"

#include "common/TextUtils.h"
#include "common/XmlHelpers.h"

namespace {

constexpr std::string_view kAlterMsgMarker = "<ALTERMSG>";
constexpr std::string_view kExInfoMarker = "<EXINFO>";

struct MessageParts {
  std::string msg;
  std::string info;
  std::string params;
};

// "A<ALTERMSG>B<EXINFO>C" gives msg A, info B and params C; "A<EXINFO>C" gives msg A, params C and
// no info. The second marker is searched for only behind the first, so an <EXINFO> ahead of
// <ALTERMSG> stays part of msg.
MessageParts SplitAtMarkers(const std::string& text) {
  MessageParts parts;
  std::string rest = text;
  size_t alter = text.find(kAlterMsgMarker);
  bool hasAlter = alter != std::string::npos;
  if (hasAlter) {
    parts.msg = text.substr(0, alter);
    rest = text.substr(alter + kAlterMsgMarker.size());
  }
  std::string beforeExInfo = rest;
  size_t exinfo = rest.find(kExInfoMarker);
  if (exinfo != std::string::npos) {
    beforeExInfo = rest.substr(0, exinfo);
    parts.params = rest.substr(exinfo + kExInfoMarker.size());
  }
  (hasAlter ? parts.info : parts.msg) = beforeExInfo;
  return parts;
}

}  // namespace

int32_t ServerMessageCode(const std::string& text, size_t start) {
  // Must come before substr, which throws when start lies past the end.
  if (start >= text.size()) return -1;
  std::string_view digits = std::string_view(text).substr(start, 4);
  // "ORV-12 text": the number ends where the message begins.
  const size_t space = digits.find_first_of(" \t\r\n");
  if (space != std::string_view::npos) digits = digits.substr(0, space);
  // Empty when white space comes first, as in "ORV- 12" with start 4.
  if (digits.empty()) return -1;
  return StrToIntDef(digits, -1);
}

ENError::ENError(std::string source, std::string msg, std::string info, int32_t code)
    : Exception(std::move(source)), FCode(code), FMsg(std::move(msg)), FInfo(std::move(info)) {}

// Takes msg as it is: markers in it are not split.
ENError::ENError(const std::string& msg, const std::string& info) : ENError(msg, msg, info, -1) {}

ENError::ENError(const std::string& msg, int32_t code) : Exception(msg), FCode(code) {
  MessageParts parts = SplitAtMarkers(msg);
  FMsg = std::move(parts.msg);
  FInfo = std::move(parts.info);
  FParams = std::move(parts.params);
}

// A use count above one means a copy of this error holds the same list, so the list is cloned
// before it can be changed. Fetch the reference again after copying the error, or a write through
// the old one reaches the copy too.
TIgnoreParams& ENError::EnsureIgnoreParams() {
  if (!FIgnoreParams) {
    FIgnoreParams = std::make_shared<TIgnoreParams>();
  } else if (FIgnoreParams.use_count() > 1) {
    FIgnoreParams = std::make_shared<TIgnoreParams>(*FIgnoreParams);
  }
  return *FIgnoreParams;
}

void ENError::AddIgnoreParam(const std::string& code, const std::string& param) {
  EnsureIgnoreParams().push_back({code, param});
}

// ---- Server documents ----

namespace {

constexpr const char* kIgnoreParams = "IGNORE_PARAMS";
constexpr const char* kIgnoreException = "ignore_exception";
constexpr const char* kServerErrorMessage = "Произошла серверная ошибка \r";

}  // namespace

bool TIgnoreParams::Load(const XmlNode& AData) {
  XmlNode list = FindChildElement(AData, kIgnoreParams);
  if (!list) return false;
  for (XmlNode item = FindChildElement(list, kIgnoreParams); item;
       item = NextSameNameSibling(item)) {
    push_back({item.GetAttribute("CODE").value_or(""), item.GetAttribute("PARAM").value_or("")});
  }
  return true;
}

XmlNode TIgnoreParams::AssignParam(const XmlNode& ATaskData, const std::string& ACode) {
  XmlNode item = XmlNode(ATaskData).AppendChild(kIgnoreException);
  item.SetAttribute("id", ACode);
  return item;
}

XmlNode TIgnoreParams::AssignParam(const XmlNode& ATaskData, const std::string& ACode,
                                   const std::string& AParam) {
  XmlNode item = AssignParam(ATaskData, ACode);
  item.SetAttribute("param", AParam);
  return item;
}

// The fallback depends on what was written, not on the list's size: a list holding only an empty
// code, with AErrorCode 12, still yields one element with id "12".
void TIgnoreParams::WriteTo(const XmlNode& ATaskData, int32_t AErrorCode, bool ACodeOnly) const {
  bool appended = false;
  for (const TIgnoreParam& item : *this) {
    if (item.Code.empty()) continue;
    // An empty parameter is written as `param=""`: a server may tell it from
    // a case without one.
    if (ACodeOnly) {
      AssignParam(ATaskData, item.Code);
    } else {
      AssignParam(ATaskData, item.Code, item.Param);
    }
    appended = true;
  }
  if (!appended) AssignParam(ATaskData, IntToStr(AErrorCode));
}

ENError ENError::CreateFromServerResult(const std::string& AMsg) {
  TIgnoreParams ignoreParams;
  XmlNode document = LoadXMLElement(AMsg, false);
  if (document) {
    const bool ignorable = ignoreParams.Load(document);
    int32_t code = StrToIntDef(document.GetAttribute("code").value_or(""), -1);
    if (code == 0) code = -1;
    ENError error(AMsg, GetTagCDataText(document, "MESSAGE"), GetTagCDataText(document, "ALTERMSG"),
                  code);
    error.FParams = GetTagCDataText(document, "PARAMS");
    error.FIgnorable = ignorable;
    // Set even when the document listed no cases, because AssignIgnoreParams writes the fallback
    // code only if a list exists.
    error.FIgnoreParams = std::make_shared<TIgnoreParams>(std::move(ignoreParams));
    error.FResponseData = AMsg;
    return error;
  }
  // The offset counts in AMsg, without the prefix: "ORV-1234 text" gives 1234.
  ENError error(kServerErrorMessage + AMsg, ServerMessageCode(AMsg, 4));
  error.FIgnoreParams = std::make_shared<TIgnoreParams>();
  error.FResponseData = AMsg;
  return error;
}

void ENError::AssignIgnoreParams(const XmlNode& ATaskData, bool ACodeOnly) const {
  if (FIgnoreParams) FIgnoreParams->WriteTo(ATaskData, FCode, ACodeOnly);
}
