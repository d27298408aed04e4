// ksdata: reads the application server's data sets from the command line.
//
//   ksdata --ini FILE metadata PROVIDER
//   ksdata --ini FILE fetch PROVIDER [--param NAME=VALUE]... [--fields A,B,...] [--max-rows N]
//                           [--raw]
//
// FILE is a connection settings file like the client's; it chooses the transport. The
// session logs in as the anonymous user. "metadata" prints the provider's fields, header
// values and parameters, one per line: kind, name, data type, length and scale separated by
// tabs. "fetch" writes the rows as CSV (RFC 4180, a header line first, UTF-8) to standard
// output, page after page of at most N rows (default 1000) in the order of the provider's
// key, until the server says the last page was sent. A provider without a key (a view) is
// read in one request. A cell that a spreadsheet would run as a formula gets a "'" in front
// unless --raw is given (CsvWriter::CellGuard).
//
// Exit status: 0 success, 1 failure (the reason on standard error), and the option
// parser's own status for a bad command line.

#include <CLI/CLI.hpp>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/IniFile.h"
#include "common/TextUtils.h"
#include "common/protocol/ListText.h"
#include "jobs/MainThread.h"
#include "jobs/NError.h"
#include "platform/Errors.h"
#include "programs/ksdata/CsvWriter.h"
#include "server/NDataTypes.h"
#include "server/NServerMain.h"
#include "ui/ApplicationMainThread.h"
#include "ui/Status_Helper.h"
#include "ui/Toolkit.h"
#include "ui/terminal/TerminalToolkit.h"

namespace {

constexpr int kFailure = 1;
const char* const kKeyFieldsHeader = "KEYFIELDS";

const char* TypeName(TNDataType type) {
  switch (type) {
    case dtString:
      return "string";
    case dtDateTime:
      return "datetime";
    case dtLong:
      return "long";
    case dtCurrency:
      return "currency";
    case dtBCD:
      return "bcd";
    case dtBinary:
      return "binary";
  }
  return "unknown";
}

// Messages of the system separate their lines with CR; a terminal wants LF.
std::string ForTerminal(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;
      out.push_back('\n');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool SameName(const std::string& a, const std::string& b) {
  return LowerCaseAscii(a) == LowerCaseAscii(b);
}

// Writes pages of rows as CSV on a thread of its own, so that the next page is asked for
// while the last one is written. Holds at most two pages. Owned by FetchRows; Put and
// Finish on the main thread. A failure to write is raised by the next Put or by Finish.
class PageWriter {
 public:
  // `columns` of each row are written (the leading ones of the page).
  PageWriter(std::FILE* output, size_t columns, std::vector<CsvWriter::CellGuard> guards)
      : FCsv(output, std::move(guards)), FColumns(columns), FThread([this] { Run(); }) {}
  ~PageWriter() {
    {
      std::lock_guard lock(FLock);
      FClosed = true;
    }
    FChanged.notify_all();
    if (FThread.joinable()) FThread.join();
  }

  void WriteHeader(const std::vector<std::string>& names) { FCsv.WriteRecord(names); }

  void Put(TextArray page) {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return FPages.size() < 2 || FFailure; });
    if (FFailure) std::rethrow_exception(FFailure);
    FPages.push_back(std::move(page));
    FChanged.notify_all();
  }

  // Waits until every page is written and flushed.
  void Finish() {
    {
      std::lock_guard lock(FLock);
      FClosed = true;
    }
    FChanged.notify_all();
    FThread.join();
    if (FFailure) std::rethrow_exception(FFailure);
  }

 private:
  void Run() {
    try {
      std::vector<std::string_view> record(FColumns);
      while (true) {
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [&] { return !FPages.empty() || FClosed; });
        if (FPages.empty()) break;
        TextArray page = std::move(FPages.front());
        FPages.pop_front();
        FChanged.notify_all();
        lock.unlock();
        for (int row = 0; row < page.Rows(); ++row) {
          for (size_t column = 0; column < FColumns; ++column) {
            record[column] = page.At(static_cast<int>(column), row);
          }
          FCsv.WriteRecord(record);
        }
      }
      FCsv.Flush();
    } catch (...) {
      std::lock_guard lock(FLock);
      FFailure = std::current_exception();
      FChanged.notify_all();
    }
  }

  CsvWriter FCsv;
  size_t FColumns;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TextArray> FPages;
  bool FClosed = false;
  std::exception_ptr FFailure;
  std::thread FThread;  // last: starts once everything else is in place
};

// A session opened as the anonymous user for the settings file, closed with the object.
class Session {
 public:
  explicit Session(const std::string& iniFile) : FSettings(iniFile) {
    FServer.Init(&FSettings);
    FServer.OpenNoBody();
  }
  ~Session() { FServer.Close(false); }
  TNServer& Server() { return FServer; }

 private:
  IniFile FSettings;
  TNServer FServer;
};

void PrintMetadata(TNServer& server, const std::string& provider) {
  TNServerMetadata metadata;
  server.GetMetadata(provider, metadata);
  auto print = [](const char* kind, const std::vector<TNServerFieldDef>& list) {
    for (const TNServerFieldDef& field : list) {
      std::printf("%s\t%s\t%s\t%d\t%d\n", kind, field.Name.c_str(), TypeName(field.DataType),
                  field.Length, field.Scale);
    }
  };
  print("field", metadata.Fields);
  print("header", metadata.Header);
  print("param", metadata.Params);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw Exception("cannot write the output");
}

struct FetchOptions {
  std::string provider;
  std::vector<std::string> params;  // NAME=VALUE
  std::string fields;               // A,B,...
  int maxRows = 1000;
  bool raw = false;  // cells as they are, formulas included
};

// How each column's cells are guarded against being run as formulas: numbers of a numeric
// column stay numbers, everything else that starts like a formula is made text.
std::vector<CsvWriter::CellGuard> CellGuards(const std::vector<std::string>& columns,
                                             const TNServerMetadata& metadata, bool raw) {
  std::vector<CsvWriter::CellGuard> guards;
  for (const std::string& column : columns) {
    CsvWriter::CellGuard guard = CsvWriter::CellGuard::Text;
    for (const TNServerFieldDef& field : metadata.Fields) {
      const bool numeric =
          field.DataType == dtLong || field.DataType == dtCurrency || field.DataType == dtBCD;
      if (SameName(field.Name, column) && numeric) guard = CsvWriter::CellGuard::Number;
    }
    guards.push_back(raw ? CsvWriter::CellGuard::None : guard);
  }
  return guards;
}

void FetchRows(TNServer& server, const FetchOptions& options) {
  std::vector<std::string> paramNames;
  std::vector<std::string> paramValues;
  for (const std::string& param : options.params) {
    const size_t equals = param.find('=');
    if (equals == std::string::npos || equals == 0) {
      throw Exception("--param needs NAME=VALUE: '" + param + "'");
    }
    paramNames.push_back(param.substr(0, equals));
    paramValues.push_back(param.substr(equals + 1));
  }

  // The columns: those asked for, in the provider's spelling where it knows them.
  TNServerMetadata metadata;
  server.GetMetadata(options.provider, metadata);
  std::vector<std::string> columns;
  if (options.fields.empty()) {
    for (const TNServerFieldDef& field : metadata.Fields) columns.push_back(field.Name);
  } else {
    size_t start = 0;
    while (start <= options.fields.size()) {
      size_t comma = options.fields.find(',', start);
      if (comma == std::string::npos) comma = options.fields.size();
      std::string name = Trim(options.fields.substr(start, comma - start));
      for (const TNServerFieldDef& field : metadata.Fields) {
        if (SameName(field.Name, name)) name = field.Name;
      }
      columns.push_back(name);
      start = comma + 1;
    }
  }

  // The provider's key orders the pages; its fields travel with the rows but are written
  // only when asked for.
  double dataVersion = 0;
  TextArray header(0, 0, true);
  TextArray deleted(0, 0, true);
  bool finished = false;
  int32_t recordCount = 0;
  server.Fetch(options.provider, paramNames, paramValues, columns, {}, {}, {kKeyFieldsHeader}, 0,
               dataVersion, header, finished, recordCount, deleted);
  // The key's names as list text; a provider without a key (a view) sends an empty text.
  const std::vector<std::string> keyFields = header.Columns() > 0 && !header.At(0).empty()
                                                 ? TextToValues(header.At(0))
                                                 : std::vector<std::string>();
  std::vector<std::string> requested = columns;
  std::vector<int> keyColumns;
  for (const std::string& key : keyFields) {
    int found = -1;
    for (size_t i = 0; i < requested.size(); ++i) {
      if (SameName(requested[i], key)) found = static_cast<int>(i);
    }
    if (found < 0) {
      found = static_cast<int>(requested.size());
      requested.push_back(key);
    }
    keyColumns.push_back(found);
  }

  PageWriter writer(stdout, columns.size(), CellGuards(columns, metadata, options.raw));
  writer.WriteHeader(columns);
  std::vector<std::string> lastKey;
  while (!finished) {
    dataVersion = 0;  // every page reads the whole data set
    const int32_t pageSize = keyFields.empty() ? -1 : options.maxRows;
    TextArray rows =
        server.Fetch(options.provider, paramNames, paramValues, requested, keyFields, lastKey, {},
                     pageSize, dataVersion, header, finished, recordCount, deleted);
    if (rows.Columns() != static_cast<int>(requested.size())) {
      throw Exception("the server answered with another number of columns");
    }
    if (!finished) {
      if (rows.Rows() == 0 || keyFields.empty()) {
        throw Exception("the server sent an empty page before the last one");
      }
      lastKey.clear();
      for (int column : keyColumns) lastKey.push_back(rows.At(column, rows.Rows() - 1));
    }
    writer.Put(std::move(rows));
  }
  writer.Finish();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Reads the data sets of the application server: metadata, and rows as CSV."};
  app.require_subcommand(1);
  std::string iniFile;
  app.add_option("--ini", iniFile, "connection settings file (chooses HTTP or CORBA)")
      ->required()
      ->check(CLI::ExistingFile);

  std::string metadataProvider;
  CLI::App* metadata =
      app.add_subcommand("metadata", "print the fields, header values and parameters");
  metadata->add_option("PROVIDER", metadataProvider, "data provider")->required();

  FetchOptions fetch;
  CLI::App* fetchCommand = app.add_subcommand("fetch", "write the rows as CSV to standard output");
  fetchCommand->add_option("PROVIDER", fetch.provider, "data provider")->required();
  fetchCommand->add_option("--param", fetch.params, "NAME=VALUE: only rows whose NAME is VALUE")
      ->allow_extra_args(false);
  fetchCommand->add_option("--fields", fetch.fields, "A,B,...: the columns to write");
  fetchCommand->add_option("--max-rows", fetch.maxRows, "rows asked for per page")
      ->check(CLI::Range(1, 1000000000));
  fetchCommand->add_flag("--raw", fetch.raw,
                         "write every cell as it is; by default a cell that starts with =, +, "
                         "-, @, a tab or a CR gets a ' in front so that a spreadsheet does not "
                         "run it as a formula (numbers of a numeric column stay as they are)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help is a success; every mistake on the command line is a failure like any other.
    const int printed = app.exit(error);
    return printed == 0 ? 0 : kFailure;
  }

  // Pages go out in large writes.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  try {
    SetToolkit(MakeDefaultTerminalToolkit());
    SetMainThread(std::make_shared<ApplicationMainThread>());
    InstallStatusForms();
    Session session(std::filesystem::absolute(iniFile).string());
    if (metadata->parsed()) {
      PrintMetadata(session.Server(), metadataProvider);
    } else {
      FetchRows(session.Server(), fetch);
    }
    return 0;
  } catch (const ENError& error) {
    // A server error carries its whole document as the exception's text; its message is
    // what a person reads.
    std::fprintf(stderr, "ksdata: %s\n", ForTerminal(error.Msg()).c_str());
    return kFailure;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ksdata: %s\n", ForTerminal(error.what()).c_str());
    return kFailure;
  }
}
