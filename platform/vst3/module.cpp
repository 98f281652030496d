#include "vst3/module.h"

#include "bridge/log.h"

#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#if defined(__linux__)
#include <dlfcn.h>
#include <link.h>
#elif defined(__APPLE__)
#include <CoreFoundation/CoreFoundation.h>
#include <dlfcn.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace Tandrel::Module
{
namespace
{

struct State
{
    std::mutex mutex;
    std::vector<Hook> initializers;
    std::vector<Hook> terminators;
    int entries = 0;
    void* handle = nullptr;
    std::string library;
    std::string bundle;
    Steinberg::IPtr<Steinberg::FUnknown> hostContext;
};

// Built on first use so that file-scope registrations of other translation units find it ready.
State& state()
{
    static State s;
    return s;
}

std::filesystem::path fromUtf8(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string pathString(const std::filesystem::path& p)
{
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

// Lays the binary's path against the bundle layout <bundle>/Contents/<architecture>/<binary>.
std::string bundleOfLibrary(const std::string& library)
{
    if (library.empty())
        return {};
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(fromUtf8(library), ec);
    if (ec)
        p = fromUtf8(library);
    const auto contents = p.parent_path().parent_path();
    if (contents.filename() != "Contents")
        return {};
    return pathString(contents.parent_path());
}

#if defined(__linux__)

std::string libraryOf(void* handle)
{
    if (handle)
    {
        link_map* map = nullptr;
        if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && map->l_name[0])
            return map->l_name;
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&libraryOf), &info) && info.dli_fname)
        return info.dli_fname;
    return {};
}

std::string bundleOf(void*, const std::string& library)
{
    return bundleOfLibrary(library);
}

#elif defined(__APPLE__)

std::string stringOfUrl(CFURLRef url)
{
    std::string out;
    if (!url)
        return out;
    char buffer[4096];
    if (CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buffer), sizeof(buffer)))
        out = buffer;
    return out;
}

std::string libraryOf(void* handle)
{
    if (handle)
    {
        CFURLRef url = CFBundleCopyExecutableURL(static_cast<CFBundleRef>(handle));
        std::string out = stringOfUrl(url);
        if (url)
            CFRelease(url);
        if (!out.empty())
            return out;
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&libraryOf), &info) && info.dli_fname)
        return info.dli_fname;
    return {};
}

std::string bundleOf(void* handle, const std::string& library)
{
    if (handle)
    {
        CFURLRef url = CFBundleCopyBundleURL(static_cast<CFBundleRef>(handle));
        std::string out = stringOfUrl(url);
        if (url)
            CFRelease(url);
        if (!out.empty())
            return out;
    }
    // <bundle>/Contents/MacOS/<binary>
    return bundleOfLibrary(library);
}

#elif defined(_WIN32)

std::string libraryOf(void* handle)
{
    HMODULE module = static_cast<HMODULE>(handle);
    if (!module)
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&libraryOf), &module);
    wchar_t buffer[32768];
    const DWORD n = GetModuleFileNameW(module, buffer, static_cast<DWORD>(std::size(buffer)));
    if (n == 0 || n >= std::size(buffer))
        return {};
    return pathString(std::filesystem::path(std::wstring(buffer, n)));
}

std::string bundleOf(void*, const std::string& library)
{
    return bundleOfLibrary(library);
}

#endif

void runHooks(const std::vector<Hook>& hooks, bool reverse, const char* what)
{
    const auto run = [what](const Hook& hook)
    {
        try
        {
            if (hook)
                hook();
        }
        catch (const std::exception& e)
        {
            log(std::string("Module ") + what + " failed: " + e.what());
        }
        catch (...)
        {
            log(std::string("Module ") + what + " failed");
        }
    };
    if (reverse)
        for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
            run(*it);
    else
        for (const auto& hook : hooks)
            run(hook);
}

} // namespace

void addInitializer(Hook hook)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.initializers.push_back(std::move(hook));
}

void addTerminator(Hook hook)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.terminators.push_back(std::move(hook));
}

bool enter(void* moduleHandle)
{
    auto& s = state();
    std::vector<Hook> hooks;
    {
        std::lock_guard lock(s.mutex);
        if (++s.entries > 1)
            return true;
        s.handle = moduleHandle;
        try
        {
            s.library = libraryOf(moduleHandle);
            s.bundle = bundleOf(moduleHandle, s.library);
            hooks = s.initializers;
        }
        catch (...)
        {
            log("Module entry could not resolve the bundle");
        }
    }
    // Outside the lock: an initialiser may ask for the paths.
    runHooks(hooks, false, "initialiser");
    return true;
}

bool exit()
{
    auto& s = state();
    std::vector<Hook> hooks;
    {
        std::lock_guard lock(s.mutex);
        if (s.entries == 0)
            return false;
        if (--s.entries > 0)
            return true;
        try
        {
            hooks = s.terminators;
        }
        catch (...)
        {
            log("Module exit could not copy its terminators");
        }
    }
    // A terminator may still ask for the paths and the host context; forget them afterwards.
    runHooks(hooks, true, "terminator");
    Steinberg::IPtr<Steinberg::FUnknown> context;
    {
        std::lock_guard lock(s.mutex);
        if (s.entries == 0)
        {
            s.handle = nullptr;
            s.library.clear();
            s.bundle.clear();
            context = std::move(s.hostContext);
        }
    }
    return true;
}

int entryCount()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.entries;
}

void* handle()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.handle;
}

std::string libraryPath()
{
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.entries > 0)
            return s.library;
    }
    return libraryOf(nullptr);
}

std::string bundlePath()
{
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.entries > 0)
            return s.bundle;
    }
    return bundleOf(nullptr, libraryOf(nullptr));
}

std::string resourcesPath()
{
    const std::string bundle = bundlePath();
    if (bundle.empty())
        return {};
    return pathString(fromUtf8(bundle) / "Contents" / "Resources");
}

Steinberg::IPtr<Steinberg::FUnknown> hostContext()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.hostContext;
}

void setHostContext(Steinberg::FUnknown* context)
{
    auto& s = state();
    Steinberg::IPtr<Steinberg::FUnknown> previous;
    std::lock_guard lock(s.mutex);
    previous = std::move(s.hostContext);
    s.hostContext = context;
}

} // namespace Tandrel::Module
