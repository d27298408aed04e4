#pragma once

#include <exception>
#include <string>

// The error types every layer shares. `Exception` is the base error of the
// system: it carries a message that may be replaced while the error travels,
// and names its class for the run log ("ENError: ...").
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}

  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }

  // The class name as the run log writes it.
  virtual const char* ClassName() const { return "Exception"; }

 protected:
  std::string FMessage;
};

// A failure of the operating system, with the OS's own text.
class EOSError : public Exception {
 public:
  EOSError(std::string message, int errorCode)
      : Exception(std::move(message)), FErrorCode(errorCode) {}
  const char* ClassName() const override { return "EOSError"; }
  int ErrorCode() const { return FErrorCode; }

 private:
  int FErrorCode;
};

// A text that does not convert to the value asked for (numbers, dates).
class EConvertError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EConvertError"; }
};

// The silent abort: ends an operation that the user declined. Nobody shows
// or logs it; boundaries that catch errors let it pass quietly.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
  const char* ClassName() const override { return "EAbort"; }
};
