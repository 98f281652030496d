// The module entry and exit a VST 3 host calls on macOS. The bundle is retained while the module
// is entered, so that its resources stay reachable.

#include "vst3/module.h"

#include "pluginterfaces/base/fplatform.h"

#include <CoreFoundation/CoreFoundation.h>

extern "C"
{

    // Thread: the host's main thread. Realtime-safe: no. Never throws.
    SMTG_EXPORT_SYMBOL bool bundleEntry(CFBundleRef bundle)
    {
        try
        {
            if (Tandrel::Module::entryCount() == 0 && bundle)
                CFRetain(bundle);
            return Tandrel::Module::enter(bundle);
        }
        catch (...)
        {
            return false;
        }
    }

    // Thread: the host's main thread. Realtime-safe: no. Never throws.
    SMTG_EXPORT_SYMBOL bool bundleExit()
    {
        try
        {
            void* bundle = Tandrel::Module::handle();
            const bool last = Tandrel::Module::entryCount() == 1;
            const bool ok = Tandrel::Module::exit();
            if (ok && last && bundle)
                CFRelease(static_cast<CFBundleRef>(bundle));
            return ok;
        }
        catch (...)
        {
            return false;
        }
    }

} // extern "C"
