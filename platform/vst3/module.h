#pragma once
// The plug-in module seam: what the platform's exported entry points (ModuleEntry/ModuleExit on
// Linux, bundleEntry/bundleExit on macOS, InitDll/ExitDll on Windows) share with the rest of the
// plug-in. The entry points only forward to enter() and exit(); everything else asks this seam
// for the module handle, the bundle folder and its resources, or registers work to run when the
// host enters the module for the first time and leaves it for the last time.

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/smartpointer.h"

#include <string>
#include <string_view>

namespace Tandrel::Module
{

// A plain function: the module keeps its hooks without owning memory, so they outlive the
// module's static objects (a host may leave the module from its own exit handler).
using Hook = void (*)();

// Registers a function run by the first enter() (initialisers run in registration order) or by the
// last exit() (terminators run in reverse registration order). Safe during static initialisation
// of the module, so a file-scope Initializer/Terminator object can register itself. A hook
// registered while the module is already entered runs at the next first entry only. A hook that
// throws is logged and skipped; the others still run. At most 16 of each kind are kept (a
// further one is logged and dropped).
// Thread-safe: yes. Realtime-safe: no (locks).
void addInitializer(Hook hook);
void addTerminator(Hook hook);

// File-scope helpers: `static Tandrel::Module::Initializer init{[] { ... }};`
struct Initializer
{
    explicit Initializer(Hook hook) { addInitializer(hook); }
};
struct Terminator
{
    explicit Terminator(Hook hook) { addTerminator(hook); }
};

// The platform-independent part of the module entry. Counts entries: the first keeps `handle`
// (the dlopen handle on Linux, the CFBundleRef on macOS, the HINSTANCE on Windows), finds the
// bundle and runs the initialisers. Later entries only count. Returns true.
// Thread-safe: yes (serialised). Realtime-safe: no. Never throws.
bool enter(void* handle);

// The platform-independent part of the module exit. The last exit (the one matching the first
// entry) runs the terminators, releases the host context kept by setHostContext and forgets the
// handle and the paths. An exit without a matching entry returns false and changes nothing.
// Safe at any point of process exit, also after the module's static objects were destroyed.
// Thread-safe: yes (serialised). Realtime-safe: no. Never throws.
bool exit();

// Number of entries not yet matched by an exit.
// Thread-safe: yes. Realtime-safe: yes.
int entryCount();

// The handle given to the first entry; nullptr while the module is not entered.
// Thread-safe: yes. Realtime-safe: yes.
void* handle();

// The file of the loaded plug-in binary (e.g. .../Name.vst3/Contents/x86_64-linux/Name.so).
// Taken from the handle while entered; otherwise from the binary holding this code.
// Thread-safe: yes. Realtime-safe: no (allocates).
std::string libraryPath();

// The bundle folder (.../Name.vst3), or empty when the binary does not sit in a bundle's
// Contents/<architecture>/ folder.
// Thread-safe: yes. Realtime-safe: no (allocates).
std::string bundlePath();

// The bundle's Contents/Resources folder, or empty without a bundle.
// Thread-safe: yes. Realtime-safe: no (allocates).
std::string resourcesPath();

// Where the module's own diagnostics go (a hook that failed, a path that could not be kept): a
// plain function, for the same reason as the hooks. The plug-in passes its log; without one
// the lines are discarded. Thread-safe: yes. Realtime-safe: yes.
using LogSink = void (*)(std::string_view line);
void setLogSink(LogSink sink) noexcept;

// The host context the host gave the factory (IPluginFactory3::setHostContext), kept with one
// reference until it is replaced or the last exit. The editor asks it for the host's
// Linux::IRunLoop. Returns an empty pointer when the host gave none.
// Thread-safe: yes. Realtime-safe: no (locks).
Steinberg::IPtr<Steinberg::FUnknown> hostContext();
void setHostContext(Steinberg::FUnknown* context);

// A call of the module's own threads (the bridge's network thread) into the SDK or the host,
// held for the duration of that call. The SDK's interface IDs are static objects of this module,
// and a host that exits while the module is loaded destroys them while those threads still run.
// So the first entry sets up a closing that runs at process exit before the static objects go: it
// closes the module, waits (at most a second) for the calls in progress to return, and every
// later Call is refused. Skip the work when the Call is refused:
//   Tandrel::Module::Call call;
//   if (!call) return;
// Thread-safe: yes. Realtime-safe: yes (two atomic operations; no lock, no allocation).
class Call
{
public:
    Call() noexcept;
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    explicit operator bool() const noexcept { return admitted_; }

private:
    bool admitted_;
};

} // namespace Tandrel::Module
