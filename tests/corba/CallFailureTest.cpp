// How the client library reports a failed remote call: the ORB's exceptions become a result
// code and a description. A lost connection, and a server that is going away, must both be
// E_ABORT_RESULT, the code on which the client offers to reconnect; everything else is a
// failure that reconnecting would not mend.

#include <gtest/gtest.h>
#include <omniORB4/CORBA.h>
#include <omniORB4/minorCode.h>

#include <functional>
#include <new>
#include <string>

#include "AppServer.hh"
#include "programs/VuruZure/ServiceBinding.h"
#include "server/VURUZURELib_TLB.h"

namespace {

const std::string kLocation = "corbaloc:iiop:1.2@127.0.0.1:9090/TransactEngine";

struct Case {
  const char* name;
  std::function<void()> raise;
  HRESULT code;
  std::string text;  // a part of the description
};

TEST(CorbaCallFailureTest, EachFailureGetsItsCodeAndDescription) {
  const Case cases[] = {
      {"refused connection",
       [] { throw CORBA::TRANSIENT(omni::TRANSIENT_ConnectFailed, CORBA::COMPLETED_NO); },
       E_ABORT_RESULT, "Нет соединения с сервером приложений (" + kLocation + ")"},
      {"connection lost while waiting",
       [] {
         throw CORBA::COMM_FAILURE(omni::COMM_FAILURE_WaitingForReply, CORBA::COMPLETED_MAYBE);
       },
       E_ABORT_RESULT, "COMM_FAILURE_WaitingForReply"},
      {"no answer in time",
       [] { throw CORBA::TIMEOUT(omni::TIMEOUT_CallTimedOutOnClient, CORBA::COMPLETED_MAYBE); },
       E_ABORT_RESULT, "Сервер приложений не ответил вовремя"},
      // A stopping server answers so between deactivating its adapters and closing its
      // connections.
      {"adapter of a stopping server",
       [] { throw CORBA::OBJ_ADAPTER(omni::OBJ_ADAPTER_POAUnknownAdapter, CORBA::COMPLETED_NO); },
       E_ABORT_RESULT,
       "Сервер приложений не принимает вызовы (" + kLocation +
           "): CORBA::OBJ_ADAPTER (OBJ_ADAPTER_POAUnknownAdapter)"},
      {"adapters not set up yet",
       [] { throw CORBA::OBJ_ADAPTER(omni::OBJ_ADAPTER_POANotInitialised, CORBA::COMPLETED_NO); },
       E_ABORT_RESULT, "OBJ_ADAPTER_POANotInitialised"},
      // A server that serves but was set up wrongly: reconnecting would not help.
      {"adapter without a servant",
       [] { throw CORBA::OBJ_ADAPTER(omni::OBJ_ADAPTER_NoServant, CORBA::COMPLETED_NO); }, E_FAIL,
       "Ошибка CORBA (" + kLocation + "): CORBA::OBJ_ADAPTER (OBJ_ADAPTER_NoServant)"},
      {"no such object",
       [] { throw CORBA::OBJECT_NOT_EXIST(omni::OBJECT_NOT_EXIST_NoMatch, CORBA::COMPLETED_NO); },
       E_FAIL, "CORBA::OBJECT_NOT_EXIST"},
      {"server's refusal",
       [] {
         const std::string text = "error:отказ";
         KsAppServer::Bytes bytes(static_cast<CORBA::ULong>(text.size()));
         bytes.length(static_cast<CORBA::ULong>(text.size()));
         for (CORBA::ULong i = 0; i < bytes.length(); ++i) bytes[i] = text[i];
         throw KsAppServer::Refused(bytes);
       },
       E_FAIL, "error:отказ"},
      {"out of memory", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY, "Недостаточно памяти"},
  };
  ServiceBinding binding("IDL:KsAppServer/TransactEngine:1.0");
  binding.SetLocation(kLocation);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GuardCall(&binding, c.raise), c.code);
    EXPECT_NE(LastErrorText().find(c.text), std::string::npos) << LastErrorText();
  }
}

TEST(CorbaCallFailureTest, ACallThatReturnsLeavesNoFailure) {
  bool ran = false;
  EXPECT_EQ(GuardCall(nullptr, [&] { ran = true; }), S_OK);
  EXPECT_TRUE(ran);
}

}  // namespace
