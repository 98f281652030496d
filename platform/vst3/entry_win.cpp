// The module entry and exit a VST 3 host calls on Windows. DllMain only remembers the instance
// handle; the host's InitDll call does the real entry.

#include "vst3/module.h"

#include "pluginterfaces/base/fplatform.h"

#include <windows.h>

namespace
{
HINSTANCE moduleInstance = nullptr;
}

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
