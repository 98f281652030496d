#include "bridge/error_text.h"

#include <cstring>

namespace Tandrel
{
namespace
{

// strerror is not thread-safe; both strerror_r flavours are handled.
[[maybe_unused]] const char* errorText(int result, const char* buffer)
{
    return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* errorText(const char* text, const char*)
{
    return text;
}

} // namespace

std::string errnoMessage(const char* prefix, int error)
{
    char buffer[128] = {};
    const char* text = errorText(strerror_r(error, buffer, sizeof buffer), buffer);
    return std::string(prefix) + std::to_string(error) + " - " + text;
}

} // namespace Tandrel
