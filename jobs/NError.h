#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Errors.h"

// The code of a lost server connection (hexadecimal 80004004).
constexpr int32_t E_ABORT = -2147467260;

// One ignorable case of a server error: an error code and a parameter,
// the empty parameter standing for "any".
struct TIgnoreParam {
  std::string Code;
  std::string Param;
};

using TIgnoreParams = std::vector<TIgnoreParam>;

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
