#pragma once

#include <string>

namespace Tandrel
{

// "<prefix><error> - <the system's text for error>" (errno, or on Windows a system or Winsock
// error from the system's message table), the form of every failure text built from
// a failing system call. Thread-safe: yes. Realtime-safe: no (allocates).
std::string errnoMessage(const char* prefix, int error);

} // namespace Tandrel
