// The module's factory: the factory record, the two class records and their create functions.

#include "bridge/log.h"
#include "controller/controller.h"
#include "factory/ids.h"
#include "factory/version.h"
#include "processor/processor.h"
#include "vst3/module.h"
#include "vst3/pluginfactory.h"
#if TANDREL_HAS_EDITOR
#include "vstgui/resources.h"
#endif

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <cstring>
#include <mutex>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

// Copies at most N - 1 characters and always terminates the string. For example, with N = 64 a
// 70-character text keeps its first 63 characters.
template <size_t N> void copyText(char8 (&target)[N], const char* text)
{
    std::strncpy(target, text, N - 1);
    target[N - 1] = 0;
}

// Both classes allow many instances, carry an empty vendor, and share the version and SDK texts.
PClassInfo2 makeClassInfo(const FUID& cid, const char* category, const char* name, int32 flags,
                          const char* subCategories)
{
    PClassInfo2 info{};
    cid.toTUID(info.cid);
    info.cardinality = PClassInfo::kManyInstances;
    copyText(info.category, category);
    copyText(info.name, name);
    info.classFlags = static_cast<uint32>(flags);
    copyText(info.subCategories, subCategories);
    info.vendor[0] = 0;
    copyText(info.version, TANDREL_VERSION);
    copyText(info.sdkVersion, TANDREL_SDK_VERSION);
    return info;
}

// The record is built once on first call, so the address passed to registerClass stays valid for
// the rest of the process.
const PClassInfo2& processorClassInfo()
{
    static const PClassInfo2 info = makeClassInfo(kTandrelBridgeProcessorUID, kVstAudioEffectClass,
                                                  TANDREL_PLUGIN_NAME, kDistributable, TANDREL_SUBCATEGORIES);
    return info;
}

const PClassInfo2& controllerClassInfo()
{
    // The controller record has no class flags and an empty subcategory list.
    static const PClassInfo2 info = makeClassInfo(kTandrelBridgeControllerUID, kVstComponentControllerClass,
                                                  TANDREL_CONTROLLER_NAME, 0, "");
    return info;
}

// The module seam's own lines go to the plug-in's log; set while the module loads, before
// any entry could log.
[[maybe_unused]] const bool moduleLogSet = (Tandrel::Module::setLogSink(&Tandrel::log), true);

#if TANDREL_HAS_EDITOR
// The editor finds "editor.uidesc" and its images in the bundle's resources folder.
const Tandrel::Module::Initializer resourcesPath{
    [] { VSTGUI::setBundleResourcesPath(Tandrel::Module::resourcesPath()); }};
#endif

} // namespace

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    // A later call hands back the existing factory with one more reference instead of building
    // another.
    if (gPluginFactory)
    {
        gPluginFactory->addRef();
        return gPluginFactory;
    }
    PFactoryInfo factoryInfo(TANDREL_VENDOR, TANDREL_URL, TANDREL_EMAIL, PFactoryInfo::kUnicode);
    // With nothrow, a failed allocation returns null to the host rather than letting an exception
    // cross the exported C entry point.
    auto* factory = new (std::nothrow) CPluginFactory(factoryInfo);
    if (!factory)
        return nullptr;
    // The global is set before the two classes are registered on the same object.
    gPluginFactory = factory;
    factory->registerClass(&processorClassInfo(), &TandrelBridgeProcessor::createInstance);
    factory->registerClass(&controllerClassInfo(), &TandrelBridgeController::createInstance);
    return factory;
}
