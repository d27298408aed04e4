// A certificate provider for secure CORBA connections: class "VuruSslFiles.Files" hands out
// the certificate-authority file, the certificate file and the key file named in the user's
// settings file, and the key's password read from the file the settings name (the settings
// never hold the password itself).
//
// The settings file is "VuruSslFiles.ini" in "$XDG_CONFIG_HOME/ZodeveVirevud" (default
// "~/.config/ZodeveVirevud"): a section named after the user (any letter case), else the
// section "Default", with the keys CAFile, CertificateFile, KeyFile and KeyPasswordFile.
// A missing key gives an empty text.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>

#include "server/VURUZURELib_TLB.h"

namespace {

constexpr GUID kFilesClassID = GUIDLiteral("{3F6A1C2E-8B47-4D9E-A5C1-7E2B90D4F613}");

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string SettingsPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string folder;
  if (config && *config) {
    folder = config;
  } else if (const char* home = std::getenv("HOME")) {
    folder = std::string(home) + "/.config";
  } else {
    return {};
  }
  return folder + "/ZodeveVirevud/VuruSslFiles.ini";
}

// The value of `key` in the user's section, else in "Default"; empty when absent.
std::string Setting(const std::string& userName, const std::string& key) {
  std::ifstream in(SettingsPath());
  const std::string user = Lower(userName);
  const std::string wanted = Lower(key);
  std::string section;
  std::string userValue;
  std::string defaultValue;
  bool userFound = false;
  for (std::string line; std::getline(in, line);) {
    line = Trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = Lower(Trim(line.substr(1, line.size() - 2)));
      continue;
    }
    const auto equals = line.find('=');
    if (equals == std::string::npos || Lower(Trim(line.substr(0, equals))) != wanted) continue;
    const std::string value = Trim(line.substr(equals + 1));
    if (!user.empty() && section == user && !userFound) {
      userValue = value;
      userFound = true;
    } else if (section == "default" && defaultValue.empty()) {
      defaultValue = value;
    }
  }
  return userFound ? userValue : defaultValue;
}

class FilesProvider : public ComObject<ISSLCertificateProvider> {
 public:
  HRESULT GetCAFile(const std::string& userName, std::string* text) override {
    return Put(Setting(userName, "CAFile"), text);
  }
  HRESULT GetCertificateFile(const std::string& userName, std::string* text) override {
    FUserName = userName;
    return Put(Setting(userName, "CertificateFile"), text);
  }
  HRESULT GetKeyFile(const std::string& userName, std::string* text) override {
    FUserName = userName;
    return Put(Setting(userName, "KeyFile"), text);
  }
  // The first line of the password file named for the user last asked about.
  HRESULT GetKeyPassword(std::string* text) override {
    if (!text) return E_POINTER;
    text->clear();
    const std::string file = Setting(FUserName, "KeyPasswordFile");
    if (file.empty()) return S_OK;
    std::ifstream in(file);
    if (!in) return E_INVALIDARG;
    std::getline(in, *text);
    if (!text->empty() && text->back() == '\r') text->pop_back();
    return S_OK;
  }

 private:
  static HRESULT Put(std::string value, std::string* text) {
    if (!text) return E_POINTER;
    *text = std::move(value);
    return S_OK;
  }

  std::string FUserName;
};

const KsTypeLibClass kClasses[] = {{"Files", kFilesClassID}};
const KsTypeLibInfo kInfo = {KsTypeLibInfoVersion, "VuruSslFiles", kClasses, 1};

}  // namespace

KS_COM_EXPORT HRESULT DllGetClassObject(const GUID& clsid, const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid == kFilesClassID) return NewComObject<ComClassFactory<FilesProvider>>(iid, out);
  return CLASS_E_CLASSNOTAVAILABLE;
}

KS_COM_EXPORT const KsTypeLibInfo* KsGetTypeLibInfo() { return &kInfo; }
