/*
 * Keeps one process-wide bundle resources directory and resolves resource names to existing
 * regular files. An absolute path is used as it is; a relative name is tried first in the
 * resources directory and then in a fallback directory the caller supplies.
 */
#include "vstgui/resources.h"

#include <filesystem>
#include <system_error>

namespace VSTGUI
{

namespace
{
std::string& resourcesPath()
{
    static std::string path;
    return path;
}

bool isFile(const std::filesystem::path& p)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}
} // namespace

void setBundleResourcesPath(const std::string& path)
{
    resourcesPath() = path;
}

const std::string& getBundleResourcesPath()
{
    return resourcesPath();
}

// Walks three levels up from the module, so /x/A.vst3/Contents/arch/A.so gives /x/A.vst3. The
// result is accepted only when the module's grandparent folder is named Contents; otherwise this
// returns empty and leaves the stored path unchanged.
std::string setBundleResourcesPathFromModule(const std::string& modulePath)
{
    std::filesystem::path module(modulePath);
    // <bundle>.vst3/Contents/<arch>-linux/<name>.so
    auto bundle = module.parent_path().parent_path().parent_path();
    if (bundle.empty() || module.parent_path().parent_path().filename() != "Contents")
        return {};
    auto resources = (bundle / "Contents" / "Resources").string();
    setBundleResourcesPath(resources);
    return resources;
}

// Returns an empty string for an empty name or when no candidate is a regular file. The error_code
// overload of is_regular_file makes unreadable paths count as missing instead of throwing.
std::string resolveResourcePath(const std::string& name, const std::string& fallbackDir)
{
    if (name.empty())
        return {};
    std::filesystem::path p(name);
    if (p.is_absolute())
        return isFile(p) ? name : std::string();
    if (!resourcesPath().empty())
    {
        auto candidate = std::filesystem::path(resourcesPath()) / p;
        if (isFile(candidate))
            return candidate.string();
    }
    if (!fallbackDir.empty())
    {
        auto candidate = std::filesystem::path(fallbackDir) / p;
        if (isFile(candidate))
            return candidate.string();
    }
    return {};
}

} // namespace VSTGUI
