// The one exception class that carries a message meant for the user.
// Whatever escapes an event handler is shown in the exception box with this
// message; every other exception type is shown as an empty box.
#pragma once

#include <exception>
#include <string>
#include <utility>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }

  std::string Message;
};
