#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/XmlNode.h"
#include "platform/Errors.h"

// The code of a lost server connection (hexadecimal 80004004).
constexpr int32_t E_ABORT = -2147467260;

// The code of a plain server message ("ORV-1234 ..."): the four characters
// from `start`, up to a white space, as a decimal number; -1 when they are
// no number.
int32_t ServerMessageCode(const std::string& text, size_t start);

// One ignorable case of a server error: an error code and a parameter,
// the empty parameter standing for "any".
struct TIgnoreParam {
  std::string Code;
  std::string Param;
};

// The ignorable cases of a server error, in the order the server listed
// them, with the reading of a server's error document and the writing of a
// task's `ignore_exception` elements. A plain value; one thread at a time.
class TIgnoreParams : public std::vector<TIgnoreParam> {
 public:
  using std::vector<TIgnoreParam>::vector;

  // Appends the cases of the error document element `AData`: its first child
  // named exactly IGNORE_PARAMS, and of that child every child element named
  // exactly IGNORE_PARAMS, in order, as (attribute CODE, attribute PARAM).
  // Answers whether there was such a child, also when it listed nothing.
  bool Load(const XmlNode& AData);

  // Appends one `ignore_exception` element to the task element, with `id` =
  // ACode (and `param` = AParam), and returns it. REQUIRES: an element.
  static XmlNode AssignParam(const XmlNode& ATaskData, const std::string& ACode);
  static XmlNode AssignParam(const XmlNode& ATaskData, const std::string& ACode,
                             const std::string& AParam);

  // Appends to the task element one `ignore_exception` per case whose code
  // is not empty: `id` = the code and, unless `ACodeOnly`, `param` = the
  // parameter (also when it is empty). When no
  // element was appended, appends one with `id` = AErrorCode in decimal.
  void WriteTo(const XmlNode& ATaskData, int32_t AErrorCode, bool ACodeOnly) const;
};

// The exception class of the whole system. Besides its message it carries
// the message proper, an additional explanation, a parameter text, a numeric
// code, the raw server text it was built from and the ignorable cases.
class ENError : public Exception {
 public:
  // Message = source, the other fields as given.
  ENError(std::string source, std::string msg, std::string info, int32_t code);
  // Message = msg, code -1, parameters empty.
  ENError(const std::string& msg, const std::string& info);
  // Splits msg at "<ALTERMSG>" and "<EXINFO>"; Message is the whole text.
  ENError(const std::string& msg, int32_t code);

  // The error of a raw server text. An error document gives the message,
  // explanation and parameters (CDATA of the first MESSAGE, ALTERMSG and
  // PARAMS below the root), the code (attribute `code`; -1 when missing, no
  // number or 0), the ignorable flag and the ignore list, with Message = the
  // text. Any other text gives the message "Произошла серверная ошибка \r" +
  // the text, split at the markers, with the code taken from the four
  // characters after the first four, as after "ORV-" (-1 when no number).
  // Either way ResponseData is the text and the ignore list exists. Never
  // fails on text that is not XML.
  static ENError CreateFromServerResult(const std::string& AMsg);

  const char* ClassName() const override { return "ENError"; }

  // FMsg when not empty, else Message.
  const std::string& Msg() const { return FMsg.empty() ? FMessage : FMsg; }
  const std::string& Info() const { return FInfo; }
  const std::string& AlterMsg() const { return FInfo; }
  const std::string& Params() const { return FParams; }
  void SetParams(std::string params) { FParams = std::move(params); }
  int32_t Code() const { return FCode; }
  void SetCode(int32_t code) { FCode = code; }
  bool Ignorable() const { return FIgnorable; }
  void SetIgnorable(bool ignorable) { FIgnorable = ignorable; }
  const std::string& ResponseData() const { return FResponseData; }
  void SetResponseData(std::string data) { FResponseData = std::move(data); }
  bool IsServerConnectionInvalid() const { return FCode == E_ABORT; }

  // Absent (null) until the first case is added or a server document set it.
  const TIgnoreParams* IgnoreParams() const { return FIgnoreParams.get(); }
  TIgnoreParams& EnsureIgnoreParams();
  void AddIgnoreParam(const std::string& code, const std::string& param);

  // Appends to the task element one `ignore_exception` per ignorable case
  // with a code (`id`, and `param` unless `ACodeOnly` or the case is for any
  // parameter); when none was appended, one with `id` = Code. Nothing when
  // the error has no ignore list. REQUIRES: ATaskData is an element.
  void AssignIgnoreParams(const XmlNode& ATaskData, bool ACodeOnly) const;

 private:
  int32_t FCode = 0;
  std::string FMsg;
  std::string FInfo;
  std::string FParams;
  // Shared so that copies of a thrown error stay cheap; never aliased for writing
  // across distinct errors because EnsureIgnoreParams copies on write.
  std::shared_ptr<TIgnoreParams> FIgnoreParams;
  bool FIgnorable = false;
  std::string FResponseData;
};
