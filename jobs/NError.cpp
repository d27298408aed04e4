#include "jobs/NError.h"

namespace {

constexpr std::string_view kAlterMsgMarker = "<ALTERMSG>";
constexpr std::string_view kExInfoMarker = "<EXINFO>";

struct MessageParts {
  std::string msg;
  std::string info;
  std::string params;
};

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

ENError::ENError(std::string source, std::string msg, std::string info, int32_t code)
    : Exception(std::move(source)), FCode(code), FMsg(std::move(msg)), FInfo(std::move(info)) {}

ENError::ENError(const std::string& msg, const std::string& info) : ENError(msg, msg, info, -1) {}

ENError::ENError(const std::string& msg, int32_t code) : Exception(msg), FCode(code) {
  MessageParts parts = SplitAtMarkers(msg);
  FMsg = std::move(parts.msg);
  FInfo = std::move(parts.info);
  FParams = std::move(parts.params);
}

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
