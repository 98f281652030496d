/*
 * Keeps the plug-in's class list and answers the host's IPluginFactory, IPluginFactory2 and
 * IPluginFactory3 queries. Each registration fills one class entry holding both the narrow
 * (PClassInfo2) and the wide (PClassInfoW) record, converted once so later queries only copy.
 * addEntry refuses a duplicate class ID under the mutex. The info queries copy an entry out
 * through entryAt, and createInstance looks up the create function under the lock but calls it
 * after unlocking. setHostContext stores the context here and also hands it to the module, which
 * keeps its own reference until the last exit.
 */
#include "vst3/pluginfactory.h"

#include "vst3/module.h"
#include "vst3/utf.h"

#include <cstring>
#include <new>

namespace Steinberg
{
namespace
{

// Zero-fills first, so the padding is zero and the result is always terminated. At most N - 1
// bytes are copied: with N = 32 and a 40-byte source, 31 bytes go in and out[31] stays 0.
template <size_t N> void copyText(char8 (&out)[N], const char8* in)
{
    std::memset(out, 0, N);
    if (in)
        std::memcpy(out, in, strnlen(in, N - 1));
}

// The source length stops at the first zero or at N, so an unterminated source is never read past
// its array.
template <size_t N> void toWide(char16 (&out)[N], const char8 (&in)[N])
{
    Tandrel::Utf::toUtf16(std::string_view(in, strnlen(in, N)), out, N);
}

template <size_t N> void toNarrow(char8 (&out)[N], const char16 (&in)[N])
{
    Tandrel::Utf::toUtf8(Tandrel::Utf::StringView16(in, Tandrel::Utf::length16(in, N)), out, N);
}

// category and subCategories are 8-bit in both records and are only copied; name, vendor, version
// and sdkVersion are converted to UTF-16.
PClassInfoW wideOf(const PClassInfo2& in)
{
    PClassInfoW out;
    std::memcpy(out.cid, in.cid, sizeof(TUID));
    out.cardinality = in.cardinality;
    copyText(out.category, in.category);
    toWide(out.name, in.name);
    out.classFlags = in.classFlags;
    copyText(out.subCategories, in.subCategories);
    toWide(out.vendor, in.vendor);
    toWide(out.version, in.version);
    toWide(out.sdkVersion, in.sdkVersion);
    return out;
}

// The inverse of wideOf: the same four text fields go back to UTF-8, and category and
// subCategories are copied as they are.
PClassInfo2 narrowOf(const PClassInfoW& in)
{
    PClassInfo2 out;
    std::memcpy(out.cid, in.cid, sizeof(TUID));
    out.cardinality = in.cardinality;
    copyText(out.category, in.category);
    toNarrow(out.name, in.name);
    out.classFlags = in.classFlags;
    copyText(out.subCategories, in.subCategories);
    toNarrow(out.vendor, in.vendor);
    toNarrow(out.version, in.version);
    toNarrow(out.sdkVersion, in.sdkVersion);
    return out;
}

// Records from a host or a plug-in may lack a terminator; keep every text field terminated.
PClassInfo2 sanitized(PClassInfo2 info)
{
    // Only the last byte of each field is forced to zero; shorter text keeps its own terminator.
    info.category[sizeof(info.category) - 1] = 0;
    info.name[sizeof(info.name) - 1] = 0;
    info.subCategories[sizeof(info.subCategories) - 1] = 0;
    info.vendor[sizeof(info.vendor) - 1] = 0;
    info.version[sizeof(info.version) - 1] = 0;
    info.sdkVersion[sizeof(info.sdkVersion) - 1] = 0;
    return info;
}

} // namespace

CPluginFactory* gPluginFactory = nullptr;

CPluginFactory::CPluginFactory(const PFactoryInfo& info) : factoryInfo(info) {}

CPluginFactory::~CPluginFactory()
{
    // Cleared only while it still points here, so a factory that has since taken the global is
    // left in place.
    if (gPluginFactory == this)
        gPluginFactory = nullptr;
}

bool CPluginFactory::addEntry(const ClassEntry& entry)
{
    try
    {
        std::lock_guard lock(mutex);
        // The first registration of a class ID wins; a later one with the same ID returns false
        // and changes nothing.
        for (const auto& c : classes)
            if (std::memcmp(c.info2.cid, entry.info2.cid, sizeof(TUID)) == 0)
                return false;
        classes.push_back(entry);
        return true;
    }
    catch (...)
    {
        // A failing push_back (out of memory) becomes false instead of an exception.
        return false;
    }
}

bool CPluginFactory::registerClass(const PClassInfo* info, CreateFunction createFunc, void* context)
{
    if (!info || !createFunc)
        return false;
    ClassEntry entry;
    // A PClassInfo has only these four fields; the copies use its own array sizes, and sanitized
    // then terminates the text.
    std::memcpy(entry.info2.cid, info->cid, sizeof(TUID));
    entry.info2.cardinality = info->cardinality;
    std::memcpy(entry.info2.category, info->category, sizeof(info->category));
    std::memcpy(entry.info2.name, info->name, sizeof(info->name));
    entry.info2 = sanitized(entry.info2);
    entry.infoW = wideOf(entry.info2);
    entry.create = createFunc;
    entry.context = context;
    return addEntry(entry);
}

bool CPluginFactory::registerClass(const PClassInfo2* info, CreateFunction createFunc, void* context)
{
    if (!info || !createFunc)
        return false;
    ClassEntry entry;
    entry.info2 = sanitized(*info);
    entry.infoW = wideOf(entry.info2);
    entry.create = createFunc;
    entry.context = context;
    return addEntry(entry);
}

bool CPluginFactory::registerClass(const PClassInfoW* info, CreateFunction createFunc, void* context)
{
    if (!info || !createFunc)
        return false;
    ClassEntry entry;
    entry.infoW = *info;
    // Terminates each wide text field at its last slot before the narrow record is derived from
    // it.
    entry.infoW.name[PClassInfo::kNameSize - 1] = 0;
    entry.infoW.vendor[PClassInfoW::kVendorSize - 1] = 0;
    entry.infoW.version[PClassInfoW::kVersionSize - 1] = 0;
    entry.infoW.sdkVersion[PClassInfoW::kVersionSize - 1] = 0;
    entry.infoW.category[PClassInfo::kCategorySize - 1] = 0;
    entry.infoW.subCategories[PClassInfoW::kSubCategoriesSize - 1] = 0;
    entry.info2 = narrowOf(entry.infoW);
    entry.create = createFunc;
    entry.context = context;
    return addEntry(entry);
}

bool CPluginFactory::isClassRegistered(const FUID& cid) const
{
    TUID tuid;
    // The FUID is turned into its 16-byte TUID so it can be compared like the stored IDs.
    cid.toTUID(tuid);
    std::lock_guard lock(mutex);
    for (const auto& c : classes)
        if (std::memcmp(c.info2.cid, tuid, sizeof(TUID)) == 0)
            return true;
    return false;
}

void CPluginFactory::removeAllClasses()
{
    std::lock_guard lock(mutex);
    classes.clear();
}

FUnknown* CPluginFactory::getHostContext() const
{
    std::lock_guard lock(mutex);
    return hostContext.get();
}

bool CPluginFactory::entryAt(int32 index, ClassEntry& out) const
{
    std::lock_guard lock(mutex);
    if (index < 0 || index >= static_cast<int32>(classes.size()))
        return false;
    // Copied under the lock, so the caller can use the entry after unlocking, even if
    // removeAllClasses runs meanwhile.
    out = classes[static_cast<size_t>(index)];
    return true;
}

tresult PLUGIN_API CPluginFactory::queryInterface(const TUID _iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    // FUnknown and IPluginFactory share the IPluginFactory pointer; an unknown ID leaves *obj null
    // and adds no reference.
    if (FUnknownPrivate::iidEqual(_iid, FUnknown::iid) ||
        FUnknownPrivate::iidEqual(_iid, IPluginFactory::iid))
        *obj = static_cast<IPluginFactory*>(this);
    else if (FUnknownPrivate::iidEqual(_iid, IPluginFactory2::iid))
        *obj = static_cast<IPluginFactory2*>(this);
    else if (FUnknownPrivate::iidEqual(_iid, IPluginFactory3::iid))
        *obj = static_cast<IPluginFactory3*>(this);
    else
    {
        *obj = nullptr;
        return kNoInterface;
    }
    addRef();
    return kResultOk;
}

uint32 PLUGIN_API CPluginFactory::addRef()
{
    return refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32 PLUGIN_API CPluginFactory::release()
{
    // acq_rel, so the thread that reaches zero sees every other thread's writes before delete; the
    // returned count is the local value, not a member.
    const uint32 left = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

tresult PLUGIN_API CPluginFactory::getFactoryInfo(PFactoryInfo* info)
{
    if (!info)
        return kInvalidArgument;
    *info = factoryInfo;
    return kResultOk;
}

int32 PLUGIN_API CPluginFactory::countClasses()
{
    std::lock_guard lock(mutex);
    return static_cast<int32>(classes.size());
}

tresult PLUGIN_API CPluginFactory::getClassInfo(int32 index, PClassInfo* info)
{
    ClassEntry entry;
    if (!info || !entryAt(index, entry))
        return kInvalidArgument;
    *info = PClassInfo(entry.info2.cid, entry.info2.cardinality, entry.info2.category, entry.info2.name);
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info)
{
    ClassEntry entry;
    if (!info || !entryAt(index, entry))
        return kInvalidArgument;
    *info = entry.info2;
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info)
{
    ClassEntry entry;
    if (!info || !entryAt(index, entry))
        return kInvalidArgument;
    *info = entry.infoW;
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::createInstance(FIDString cid, FIDString _iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !_iid)
        return kInvalidArgument;

    CreateFunction create = nullptr;
    void* context = nullptr;
    {
        std::lock_guard lock(mutex);
        for (const auto& c : classes)
            if (std::memcmp(c.info2.cid, cid, sizeof(TUID)) == 0)
            {
                create = c.create;
                context = c.context;
                break;
            }
    }
    if (!create)
        return kNoInterface;

    // The create function runs outside the lock: it may itself ask the factory for something.
    FUnknown* instance = nullptr;
    try
    {
        instance = create(context);
    }
    catch (const std::bad_alloc&)
    {
        return kOutOfMemory;
    }
    catch (...)
    {
        return kInternalError;
    }
    // A create function that returns null is reported as out of memory.
    if (!instance)
        return kOutOfMemory;

    TUID interfaceId;
    // queryInterface takes a TUID array, so the host's ID string is copied into one.
    std::memcpy(interfaceId, _iid, sizeof(TUID));
    void* answered = nullptr;
    const tresult result = instance->queryInterface(interfaceId, &answered);
    // The create function's own reference goes; the caller keeps the one of queryInterface.
    instance->release();
    // On failure *obj stays null.
    if (result != kResultOk || !answered)
        return kNoInterface;
    *obj = answered;
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::setHostContext(FUnknown* context)
{
    try
    {
        {
            std::lock_guard lock(mutex);
            // Stored here first; if the module call then throws, this copy keeps the new context
            // and the host gets kInternalError.
            hostContext = context;
        }
        Tandrel::Module::setHostContext(context);
    }
    catch (...)
    {
        return kInternalError;
    }
    return kResultOk;
}

} // namespace Steinberg
