#include "vst3/module.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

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

// The module-wide state. A host may call the module exit, or release its objects, from its own
// exit handler, after the static objects of this module were destroyed; so this state has no
// destructor to run (it is trivially destructible) and owns no memory outside itself: hooks are
// plain function pointers, the paths live in fixed buffers and the host context is a counted
// raw reference, released by the last exit.
#if defined(_WIN32)
// std::mutex of mingw-w64's thread model is neither constant-initialised nor trivially destroyed;
// a slim reader/writer lock is both.
struct StateMutex
{
    SRWLOCK srw = SRWLOCK_INIT;
    void lock() { AcquireSRWLockExclusive(&srw); }
    void unlock() { ReleaseSRWLockExclusive(&srw); }
};
#else
using StateMutex = std::mutex;
#endif

struct State
{
    static constexpr size_t kMaxHooks = 16;
    static constexpr size_t kMaxPath = 4096;

    StateMutex mutex;
    Hook initializers[kMaxHooks];
    size_t initializerCount;
    Hook terminators[kMaxHooks];
    size_t terminatorCount;
    int entries;
    void* handle;
    char library[kMaxPath];
    char bundle[kMaxPath];
    Steinberg::FUnknown* hostContext;
};
static_assert(std::is_trivially_destructible_v<State>, "the module state must survive static destruction");

// Zero-initialised before any code of the module runs (constant initialisation), so file-scope
// registrations of other translation units find it ready, and never destroyed.
constinit State moduleState{};

State& state()
{
    return moduleState;
}

// A plain function pointer, constant-initialised like the state: usable at any point of
// process exit. Empty: the lines are discarded.
constinit std::atomic<LogSink> logSink{nullptr};

void log(const std::string& line) noexcept
{
    if (const LogSink sink = logSink.load(std::memory_order_acquire))
        sink(line);
}

// Copies text into a fixed buffer; false (and an empty buffer) when it does not fit.
bool store(char (&out)[State::kMaxPath], const std::string& text) noexcept
{
    if (text.size() >= sizeof(out))
    {
        out[0] = 0;
        return false;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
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

// The gate of Call: calls in progress, and whether the module closed at process exit. Plain
// atomics, constant-initialised and never destroyed, like the state.
constinit std::atomic<int> callsInProgress{0};
constinit std::atomic<bool> closed{false};

// Bounds the wait for calls in progress, so a call that never returns cannot hang the exit.
constexpr auto kCloseWait = std::chrono::seconds(1);

// Closes the gate at process exit (or when the binary is unloaded) before the module's other
// static objects are destroyed: the first entry constructs the one Closer, after they were
// constructed, and static objects are destroyed in the reverse order of their construction.
// A static object rather than an atexit handler: ThreadSanitizer's atexit does not tie a handler
// to the library that registered it, so it would outlive an unloaded module.
void closeAtExit()
{
    closed.store(true, std::memory_order_seq_cst);
    const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
    while (callsInProgress.load(std::memory_order_seq_cst) != 0)
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            log("Module exit: a call of the module's own threads did not return");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct Closer
{
    ~Closer() { closeAtExit(); }
};

void runHooks(const Hook* hooks, size_t count, bool reverse, const char* what) noexcept
{
    for (size_t i = 0; i < count; ++i)
    {
        const Hook hook = hooks[reverse ? count - 1 - i : i];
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
    }
}

void addHook(Hook hook, Hook (&hooks)[State::kMaxHooks], size_t& count, const char* what) noexcept
{
    if (!hook)
        return;
    if (count == State::kMaxHooks)
    {
        log(std::string("Module ") + what + " dropped: no room for more than 16");
        return;
    }
    hooks[count++] = hook;
}

} // namespace

void addInitializer(Hook hook)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    addHook(hook, s.initializers, s.initializerCount, "initialiser");
}

void addTerminator(Hook hook)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    addHook(hook, s.terminators, s.terminatorCount, "terminator");
}

bool enter(void* moduleHandle)
{
    auto& s = state();
    Hook hooks[State::kMaxHooks];
    size_t count = 0;
    {
        std::lock_guard lock(s.mutex);
        if (++s.entries > 1)
            return true;
        s.handle = moduleHandle;
        static const Closer closer;
        try
        {
            if (!store(s.library, libraryOf(moduleHandle)) ||
                !store(s.bundle, bundleOf(moduleHandle, s.library)))
                log("Module entry found a path too long to keep");
        }
        catch (...)
        {
            s.library[0] = s.bundle[0] = 0;
            log("Module entry could not resolve the bundle");
        }
        count = s.initializerCount;
        std::copy_n(s.initializers, count, hooks);
    }
    // Outside the lock: an initialiser may ask for the paths.
    runHooks(hooks, count, false, "initialiser");
    return true;
}

bool exit()
{
    auto& s = state();
    Hook hooks[State::kMaxHooks];
    size_t count = 0;
    {
        std::lock_guard lock(s.mutex);
        if (s.entries == 0)
            return false;
        if (--s.entries > 0)
            return true;
        count = s.terminatorCount;
        std::copy_n(s.terminators, count, hooks);
    }
    // A terminator may still ask for the paths and the host context; forget them afterwards.
    runHooks(hooks, count, true, "terminator");
    Steinberg::FUnknown* context = nullptr;
    {
        std::lock_guard lock(s.mutex);
        if (s.entries == 0)
        {
            s.handle = nullptr;
            s.library[0] = 0;
            s.bundle[0] = 0;
            context = std::exchange(s.hostContext, nullptr);
        }
    }
    // Released outside the lock: the host's object may call back into the module.
    if (context)
        context->release();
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
    return Steinberg::IPtr<Steinberg::FUnknown>(s.hostContext); // adds a reference for the caller
}

void setHostContext(Steinberg::FUnknown* context)
{
    auto& s = state();
    if (context)
        context->addRef();
    Steinberg::FUnknown* previous = nullptr;
    {
        std::lock_guard lock(s.mutex);
        previous = std::exchange(s.hostContext, context);
    }
    if (previous)
        previous->release();
}

void setLogSink(LogSink sink) noexcept
{
    logSink.store(sink, std::memory_order_release);
}

Call::Call() noexcept
{
    // Counted before the look at the gate, and the gate closed before the count is read (both
    // sequentially consistent): either the call sees the gate closed, or the exit sees the call.
    callsInProgress.fetch_add(1, std::memory_order_seq_cst);
    admitted_ = !closed.load(std::memory_order_seq_cst);
    if (!admitted_)
        callsInProgress.fetch_sub(1, std::memory_order_seq_cst);
}

Call::~Call()
{
    if (admitted_)
        callsInProgress.fetch_sub(1, std::memory_order_seq_cst);
}

} // namespace Tandrel::Module
