#include "bridge/error_text.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace Tandrel
{
namespace
{

#if defined(_WIN32)

// Winsock's and the system's errors share the system's message table; its UTF-16 text is
// returned as UTF-8, without the line break that ends it.
std::string systemText(int error)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer)
    {
        const int bytes =
            WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<std::size_t>(bytes > 0 ? bytes : 0));
        if (bytes > 0)
            WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), bytes, nullptr,
                                nullptr);
    }
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "Unknown error" : text;
}

#else

// strerror is not thread-safe; both strerror_r flavours are handled.
[[maybe_unused]] const char* errorText(int result, const char* buffer)
{
    return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* errorText(const char* text, const char*)
{
    return text;
}

std::string systemText(int error)
{
    char buffer[128] = {};
    return errorText(strerror_r(error, buffer, sizeof buffer), buffer);
}

#endif

} // namespace

std::string errnoMessage(const char* prefix, int error)
{
    return std::string(prefix) + std::to_string(error) + " - " + systemText(error);
}

} // namespace Tandrel
