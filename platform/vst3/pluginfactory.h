#pragma once
// The plug-in's class factory (IPluginFactory, 2 and 3). The module's GetPluginFactory creates one
// from its factory record and registers each class with a create function; the host then lists
// the class records and creates instances through it. Class records may be registered in any of
// the three SDK forms; the factory answers each form, converting between UTF-8 and UTF-16.
//
// No call throws into the host: each returns a result code. A create function may throw; the
// factory catches it and reports kOutOfMemory (std::bad_alloc) or kInternalError.

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/base/smartpointer.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace Steinberg
{

// The SDK's interfaces have no virtual destructors by design: objects die through release().
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CPluginFactory : public IPluginFactory3
{
public:
    // Makes a new object with one reference held by the caller and returns it as FUnknown; the
    // argument is the context given at registration.
    using CreateFunction = FUnknown* (*)(void* context);

    // Thread-safe: yes. Realtime-safe: no.
    explicit CPluginFactory(const PFactoryInfo& info);
    virtual ~CPluginFactory();

    CPluginFactory(const CPluginFactory&) = delete;
    CPluginFactory& operator=(const CPluginFactory&) = delete;

    // Adds a class. False (and nothing registered) for a null record or create function, for a
    // class ID already registered, or when memory runs out. Classes are listed in registration order.
    // Thread-safe: yes. Realtime-safe: no (allocates). Never throws.
    bool registerClass(const PClassInfo* info, CreateFunction createFunc, void* context = nullptr);
    bool registerClass(const PClassInfo2* info, CreateFunction createFunc, void* context = nullptr);
    bool registerClass(const PClassInfoW* info, CreateFunction createFunc, void* context = nullptr);

    // Thread-safe: yes. Realtime-safe: no (locks).
    bool isClassRegistered(const FUID& cid) const;
    void removeAllClasses();

    // The context of the last setHostContext (nullptr if none); valid while the factory lives.
    // Thread-safe: yes. Realtime-safe: no (locks).
    FUnknown* getHostContext() const;

    // FUnknown: answers FUnknown, IPluginFactory, IPluginFactory2 and IPluginFactory3.
    tresult PLUGIN_API queryInterface(const TUID _iid, void** obj) SMTG_OVERRIDE;
    uint32 PLUGIN_API addRef() SMTG_OVERRIDE;
    uint32 PLUGIN_API release() SMTG_OVERRIDE;

    // IPluginFactory. Thread: any host thread.
    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) SMTG_OVERRIDE;
    int32 PLUGIN_API countClasses() SMTG_OVERRIDE;
    // kInvalidArgument for a null record or an index out of range.
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) SMTG_OVERRIDE;
    // Creates the class `cid` and answers it as `iid` with one reference for the caller.
    // kInvalidArgument for null arguments; kNoInterface (and *obj null) for an unknown class or an
    // interface the object does not answer; kOutOfMemory/kInternalError when creation fails.
    tresult PLUGIN_API createInstance(FIDString cid, FIDString _iid, void** obj) SMTG_OVERRIDE;

    // IPluginFactory2.
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) SMTG_OVERRIDE;

    // IPluginFactory3.
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) SMTG_OVERRIDE;
    // Keeps the context with one reference (replacing any earlier one) and publishes it through
    // Tandrel::Module::hostContext(), where an editor finds the host's Linux::IRunLoop. kResultOk.
    tresult PLUGIN_API setHostContext(FUnknown* context) SMTG_OVERRIDE;

private:
    struct ClassEntry
    {
        PClassInfo2 info2;
        PClassInfoW infoW;
        CreateFunction create = nullptr;
        void* context = nullptr;
    };

    bool addEntry(const ClassEntry& entry);
    bool entryAt(int32 index, ClassEntry& out) const;

    std::atomic<uint32> refCount{1};
    PFactoryInfo factoryInfo;
    mutable std::mutex mutex;
    std::vector<ClassEntry> classes;
    IPtr<FUnknown> hostContext;
};
#pragma GCC diagnostic pop

// The module's factory, for the module's GetPluginFactory: it creates the factory when this is
// null and adds a reference otherwise. The factory's destructor resets it, so that the next
// GetPluginFactory after the host released the last reference builds a new one.
// Thread: the host calls GetPluginFactory from one thread; not locked.
extern CPluginFactory* gPluginFactory;

} // namespace Steinberg
