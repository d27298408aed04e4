#include "appserver/DataSets.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "appserver/DataSetQuery.h"
#include "appserver/DataSetSource.h"
#include "appserver/ErrorDocument.h"
#include "platform/Errors.h"

namespace {

[[noreturn]] void RefuseNames(const std::string& what, const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) {
    if (!list.empty()) list += ", ";
    list += "'" + name + "'";
  }
  Refuse(refusal::kBadRequest, fmt::format("{}: {}", what, list));
}

}  // namespace

DataSetService::DataSetService(const std::string& databaseOrUri)
    : FSource(OpenDataSetSource(databaseOrUri)) {
  std::lock_guard lock(FLock);
  for (const std::string& name : FSource->ProviderNames()) FSource->Track(Describe(name));
}

DataSetService::~DataSetService() = default;

std::vector<std::string> DataSetService::Providers() {
  std::lock_guard lock(FLock);
  return FSource->ProviderNames();
}

DataSetProvider DataSetService::Describe(const std::string& requestedName) {
  std::optional<DataSetProvider> provider = FSource->Describe(requestedName);
  if (!provider) RefuseNames("Нет такого поставщика данных", {requestedName});
  return std::move(*provider);
}

DataSetMetadata DataSetService::Metadata(const std::string& provider) {
  std::lock_guard lock(FLock);
  const DataSetProvider described = Describe(provider);
  DataSetMetadata metadata;
  metadata.fields = described.columns;
  metadata.header = kDataSetHeaderFields;
  metadata.params = described.columns;
  return metadata;
}

std::string DataSetService::MetadataDocument(const std::string& provider) {
  return ::MetadataDocument(Metadata(provider));
}

DataSetFetchAnswer DataSetService::Fetch(const DataSetFetchRequest& request) {
  if (request.paramNames.size() != request.paramValues.size()) {
    Refuse(refusal::kBadRequest,
           fmt::format("Число имён параметров ({}) не равно числу значений ({}).",
                       request.paramNames.size(), request.paramValues.size()));
  }
  if (!request.indexFieldValues.empty() &&
      request.indexFieldValues.size() != request.indexFieldNames.size()) {
    Refuse(refusal::kBadRequest,
           fmt::format("Число значений индекса ({}) не равно числу полей индекса ({}).",
                       request.indexFieldValues.size(), request.indexFieldNames.size()));
  }

  std::lock_guard lock(FLock);
  const DataSetProvider provider = Describe(request.provider);

  // Every name is checked before any statement is made.
  std::vector<std::string> unknown;
  auto resolve = [&](const std::vector<std::string>& names) {
    std::vector<std::string> resolved;
    for (const std::string& name : names) {
      if (std::optional<std::string> found = provider.Resolve(name)) {
        resolved.push_back(*found);
      } else {
        unknown.push_back(name);
      }
    }
    return resolved;
  };
  DataSetQueryInput input;
  input.provider = provider.name;
  input.paramNames = resolve(request.paramNames);
  input.paramValues = request.paramValues;
  input.fields = resolve(request.fields);
  input.index = resolve(request.indexFieldNames);
  input.indexValues = request.indexFieldValues;
  input.maxRows = request.maxRows;
  input.dataVersion = request.dataVersion;
  std::vector<int> headFields;
  for (const std::string& name : request.headFields) {
    auto found = std::find_if(kDataSetHeaderFields.begin(), kDataSetHeaderFields.end(),
                              [&](const DataSetField& f) { return SameDataSetName(f.name, name); });
    if (found == kDataSetHeaderFields.end()) {
      unknown.push_back(name);
    } else {
      headFields.push_back(static_cast<int>(found - kDataSetHeaderFields.begin()));
    }
  }
  if (!unknown.empty()) {
    RefuseNames(fmt::format("Неизвестные имена у поставщика данных '{}'", provider.name), unknown);
  }
  if (input.fields.empty()) {
    for (const DataSetField& column : provider.columns) input.fields.push_back(column.name);
  }
  // Without index fields the rows come in key order, so that pages follow each other.
  if (input.index.empty() && input.indexValues.empty()) input.index = provider.keyFields;
  if (provider.Tracked()) input.keyExpression = FSource->KeyExpression(provider, "");

  FSource->Track(provider);
  DataSetFetchAnswer answer;
  answer.fieldCount = static_cast<int64_t>(input.fields.size());
  FSource->Read(BuildFetchQueries(input, FSource->Placeholders()), request.maxRows, answer);
  if (request.maxRows == 0) answer.finished = answer.recordCount == 0;

  for (int field : headFields) {
    switch (field) {
      case kHeaderProvider:
        answer.header.push_back(provider.name);
        break;
      case kHeaderRecordCount:
        answer.header.push_back(std::to_string(answer.recordCount));
        break;
      case kHeaderDataVersion:
        answer.header.push_back(std::to_string(answer.dataVersion));
        break;
      default: {
        std::string keys;
        AppendListText(keys, provider.keyFields, ';');
        if (!keys.empty()) keys.pop_back();
        answer.header.push_back(keys);
        break;
      }
    }
  }
  return answer;
}

XmlNode DataSetService::HandleTask(const XmlNode& task) {
  const std::string action = task.GetAttribute("action").value_or("");
  if (action != "fetch") {
    Refuse(refusal::kBadRequest, fmt::format("Неизвестное действие DATASETFETCH: '{}'", action));
  }
  return FetchAnswerDocument(Fetch(ReadFetchTask(task)));
}
