#include "programs/VuruZure/ServiceBinding.h"

#include <omniORB4/minorCode.h>

#include <cstdio>
#include <new>
#include <vector>

#include "AppServer.hh"
#include "corba/SslFileContext.h"
#include "programs/VuruZure/OrbRuntime.h"
#include "server/VURUZURELib_TLB.h"

namespace {

// The static TLS model: the library is loaded at run time and never unloaded, and a text in
// the loader's lazily allocated dynamic TLS crashes the leak checker of the sanitizer builds
// when it scans the threads at exit.
__attribute__((tls_model("initial-exec"))) thread_local std::string tLastError;

constexpr char kIiopPrefix[] = "corbaloc:iiop:";
constexpr char kSslPrefix[] = "corbaloc:ssliop:";

// Whether the server's object adapter refused the call because it is not serving: being
// shut down, or not yet started. A stopping ORB answers so between deactivating its adapters
// and closing its connections, and an inactive POA manager answers so too; either way the
// call never ran, and the client's remedy is the one for a lost connection: reconnect.
// The other OBJ_ADAPTER cases are faults of the server's set-up and stay failures.
bool AdapterIsNotServing(const CORBA::OBJ_ADAPTER& error) {
  return error.minor() == omni::OBJ_ADAPTER_POAUnknownAdapter ||
         error.minor() == omni::OBJ_ADAPTER_POANotInitialised;
}

std::string SystemExceptionText(const CORBA::SystemException& error) {
  std::string text = std::string("CORBA::") + error._name();
  if (const char* minor = error.NP_minorString()) text += std::string(" (") + minor + ")";
  return text;
}

// The address as the ORB is to reach it: over SSL an "iiop" address becomes "ssliop".
std::string OrbAddress(const std::string& item, bool useSSL) {
  if (useSSL && item.compare(0, sizeof kIiopPrefix - 1, kIiopPrefix) == 0) {
    return kSslPrefix + item.substr(sizeof kIiopPrefix - 1);
  }
  return item;
}

// The host of a "corbaloc:iiop:[version@]host:port/key" item; empty when it has none.
std::string ItemHost(const std::string& item) {
  std::string rest = item.substr(item.find(':', item.find(':') + 1) + 1);
  rest = rest.substr(0, rest.find('/'));
  if (const size_t at = rest.find('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.rfind(':'));
}

std::vector<std::string> SplitItems(const std::string& location) {
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    size_t end = location.find(';', start);
    items.push_back(location.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return items;
}

}  // namespace

std::string LastErrorText() { return tLastError; }

HRESULT CurrentFailure(const ServiceBinding* binding) {
  auto fail = [](HRESULT code, std::string text) {
    tLastError = std::move(text);
    return code;
  };
  const std::string location = binding ? binding->Location() : std::string();
  const std::string where = location.empty() ? std::string() : " (" + location + ")";
  try {
    throw;
  } catch (const CallFailure& failure) {
    return fail(failure.Code(), failure.what());
  } catch (const KsAppServer::Refused& refused) {
    return fail(E_FAIL, std::string(reinterpret_cast<const char*>(refused.text.get_buffer()),
                                    refused.text.length()));
  } catch (const CORBA::TRANSIENT& error) {
    return fail(E_ABORT_RESULT,
                "Нет соединения с сервером приложений" + where + ": " + SystemExceptionText(error));
  } catch (const CORBA::COMM_FAILURE& error) {
    return fail(E_ABORT_RESULT, "Соединение с сервером приложений потеряно" + where + ": " +
                                    SystemExceptionText(error));
  } catch (const CORBA::OBJ_ADAPTER& error) {
    if (AdapterIsNotServing(error)) {
      return fail(E_ABORT_RESULT, "Сервер приложений не принимает вызовы" + where + ": " +
                                      SystemExceptionText(error));
    }
    return fail(E_FAIL, "Ошибка CORBA" + where + ": " + SystemExceptionText(error));
  } catch (const CORBA::TIMEOUT& error) {
    return fail(E_ABORT_RESULT,
                "Сервер приложений не ответил вовремя" + where + ": " + SystemExceptionText(error));
  } catch (const CORBA::INITIALIZE& error) {
    std::string reason = SslFileContext::FailureText();
    return fail(E_FAIL,
                "ORB не запущен: " + (reason.empty() ? SystemExceptionText(error) : reason));
  } catch (const CORBA::SystemException& error) {
    return fail(E_FAIL, "Ошибка CORBA" + where + ": " + SystemExceptionText(error));
  } catch (const CORBA::Exception& error) {
    return fail(E_FAIL, std::string("Ошибка CORBA") + where + ": " + error._name());
  } catch (const std::bad_alloc&) {
    return fail(E_OUTOFMEMORY, "Недостаточно памяти");
  } catch (const std::exception& error) {
    return fail(E_FAIL, error.what());
  } catch (...) {
    return fail(E_UNEXPECTED, "Непредвиденная ошибка");
  }
}

std::string ServiceBinding::Location() const {
  std::lock_guard lock(FLock);
  return FLocation;
}

void ServiceBinding::SetLocation(const std::string& location) {
  std::lock_guard lock(FLock);
  FLocation = location;
  FObject = CORBA::Object::_nil();
  ++FGeneration;
}

bool ServiceBinding::Active() const {
  std::lock_guard lock(FLock);
  return !CORBA::is_nil(FObject);
}

void ServiceBinding::Unbind() {
  std::lock_guard lock(FLock);
  FObject = CORBA::Object::_nil();
  ++FGeneration;
}

void ServiceBinding::Bind() {
  const std::string location = Location();
  if (location.empty()) throw CallFailure(E_INVALIDARG, "Адрес объекта сервера не задан.");
  CORBA::ORB_ptr orb = OrbRuntime::Instance().Orb();
  const bool useSSL = OrbRuntime::Instance().UseSSL();
  std::string failures;
  for (const std::string& item : SplitItems(location)) {
    std::string why;
    // The server's certificate must be issued for the server the settings name.
    if (useSSL) SslFileContext::ExpectServerName(ItemHost(item));
    try {
      CORBA::Object_var object = orb->string_to_object(OrbAddress(item, useSSL).c_str());
      ++FCallCount;
      if (CORBA::is_nil(object)) {
        why = "пустая ссылка";
      } else if (!object->_is_a(FRepositoryId)) {
        why = std::string("объект другого типа, ожидался ") + FRepositoryId;
      } else {
        std::lock_guard lock(FLock);
        if (FLocation == location) {
          FObject = object._retn();
          ++FGeneration;
        }
        return;
      }
    } catch (const CORBA::SystemException& error) {
      why = SystemExceptionText(error);
      if (const std::string refused = SslFileContext::TakeServerNameFailure(); !refused.empty()) {
        why += ": " + refused;
      }
    }
    failures += "\r" + (item.empty() ? std::string("(пустой адрес)") : item) + ": " + why;
  }
  throw CallFailure(E_ABORT_RESULT,
                    "Нет соединения с сервером приложений ни по одному адресу:" + failures);
}

CORBA::Object_ptr ServiceBinding::Object(uint64_t* generation) {
  {
    std::lock_guard lock(FLock);
    if (!CORBA::is_nil(FObject)) {
      ++FCallCount;
      *generation = FGeneration;
      return CORBA::Object::_duplicate(FObject);
    }
  }
  Bind();
  std::lock_guard lock(FLock);
  if (CORBA::is_nil(FObject)) throw CallFailure(E_ABORT_RESULT, "Адрес объекта сервера изменён.");
  ++FCallCount;
  *generation = FGeneration;
  return CORBA::Object::_duplicate(FObject);
}

void ServiceBinding::TraceCall(const char* operation, double milliseconds) const {
  if (!FTrace) return;
  std::fprintf(stderr, "VuruZure: %s %s %.3f ms\n", operation, Location().c_str(), milliseconds);
}
