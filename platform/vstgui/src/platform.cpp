/*
 * Holds one process-wide platform backend in a function-local static; getPlatformBackend creates
 * it on first use unless setPlatformBackend installed one before.
 */
#include "vstgui/platform.h"

namespace VSTGUI
{

namespace
{
std::shared_ptr<IPlatformBackend>& currentBackend()
{
    static std::shared_ptr<IPlatformBackend> backend;
    return backend;
}
} // namespace

std::shared_ptr<IPlatformBackend> getPlatformBackend()
{
    auto& backend = currentBackend();
    if (!backend)
        backend = createAutomaticBackend();
    return backend;
}

void setPlatformBackend(std::shared_ptr<IPlatformBackend> backend)
{
    currentBackend() = std::move(backend);
}

} // namespace VSTGUI
