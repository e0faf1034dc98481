#pragma once

// Exceptions that carry a class name. The log's exception line prints that
// name, so every error type of the system derives from Exception and names
// itself; any other std::exception is logged with its demangled type name.
#include <exception>
#include <string>

namespace norvex {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  virtual const char* ClassName() const noexcept { return "Exception"; }

 private:
  std::string message_;
};

#define NORVEX_DECLARE_EXCEPTION(Name, Base)                                     \
  class Name : public Base {                                                     \
   public:                                                                       \
    using Base::Base;                                                            \
    const char* ClassName() const noexcept override { return #Name; }            \
  }

NORVEX_DECLARE_EXCEPTION(EConvertError, Exception);
NORVEX_DECLARE_EXCEPTION(EExternalException, Exception);
NORVEX_DECLARE_EXCEPTION(EInvalidCast, Exception);
NORVEX_DECLARE_EXCEPTION(EInvalidOperation, Exception);
NORVEX_DECLARE_EXCEPTION(EListError, Exception);
NORVEX_DECLARE_EXCEPTION(EROException, Exception);
NORVEX_DECLARE_EXCEPTION(EInOutError, Exception);

// The class name shown in log lines: Exception::ClassName() for our own
// exceptions, the demangled dynamic type for any other std::exception.
std::string ExceptionClassName(const std::exception& e);

// The message text: Exception::Message() or what().
std::string ExceptionMessage(const std::exception& e);

}  // namespace norvex
