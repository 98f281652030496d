#include "vstgui/platform.h"

#include "vstgui/x11.h"

#include <cairo.h>

#if defined(__linux__)
#include <dlfcn.h>
#endif

namespace VSTGUI
{

namespace
{

#if defined(__linux__)
// cairo and the pixman library under it keep memory for the life of the process: pixman builds
// its drawing tables in a library constructor, cairo keeps caches, and neither can free all of
// it. Loaded only as dependencies of this module they would be unloaded with it, and every
// unload of the plug-in would leak that memory for good. Pinned, they stay loaded (as in any
// desktop host, which has them loaded anyway), so loading and unloading the plug-in again and
// again costs nothing. Runs when the module is loaded.
struct PinDrawingLibraries
{
    PinDrawingLibraries()
    {
        Dl_info info{};
        if (dladdr(reinterpret_cast<const void*>(&cairo_create), &info) && info.dli_fname)
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE); // keeps pixman too
    }
} pinDrawingLibraries;
#endif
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
