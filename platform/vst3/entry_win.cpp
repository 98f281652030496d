// The module entry and exit a VST 3 host calls on Windows. DllMain only remembers the instance
// handle (nothing else may run under the loader lock); the host's InitDll call does the real
// entry and its ExitDll the exit.

#include "vst3/module.h"

#include "pluginterfaces/base/fplatform.h"

#include <winsock2.h> // and windows.h

namespace
{
HINSTANCE moduleInstance = nullptr;

// Winsock stays started from the module's first entry to its last exit, whatever number of
// instances (each socket also holds its own start, which Winsock counts).
bool winsockStarted = false; // the hooks run serialised by the module
const Tandrel::Module::Initializer startWinsock{[]
                                                {
                                                    WSADATA data{};
                                                    winsockStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
                                                }};
const Tandrel::Module::Terminator cleanUpWinsock{[]
                                                 {
                                                     if (winsockStarted)
                                                         WSACleanup();
                                                     winsockStarted = false;
                                                 }};
} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        moduleInstance = instance;
    return TRUE;
}

extern "C"
{

    // Thread: the host's main thread. Realtime-safe: no. Never throws.
    SMTG_EXPORT_SYMBOL bool InitDll()
    {
        try
        {
            return Tandrel::Module::enter(moduleInstance);
        }
        catch (...)
        {
            return false;
        }
    }

    // Thread: the host's main thread. Realtime-safe: no. Never throws.
    SMTG_EXPORT_SYMBOL bool ExitDll()
    {
        try
        {
            return Tandrel::Module::exit();
        }
        catch (...)
        {
            return false;
        }
    }

} // extern "C"
