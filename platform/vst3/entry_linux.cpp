// The module entry and exit a VST 3 host calls on Linux, right after dlopen and right before dlclose.

#include "vst3/module.h"

#include "pluginterfaces/base/fplatform.h"

extern "C"
{

    // Thread: the host's main thread. Realtime-safe: no. Never throws.
    SMTG_EXPORT_SYMBOL bool ModuleEntry(void* sharedLibraryHandle)
    {
        try
        {
            return Tandrel::Module::enter(sharedLibraryHandle);
        }
        catch (...)
        {
            return false;
        }
    }

    // Thread: the host's main thread. Realtime-safe: no. Never throws.
    SMTG_EXPORT_SYMBOL bool ModuleExit()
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
