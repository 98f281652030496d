/*
 * Loads a VST 3 bundle's binary, runs its module entry and takes its plug-in factory, then builds
 * and drives one plug-in instance for tests. Bundle owns the library, the factory and a host
 * application object. Plugin holds its Bundle by shared_ptr, creates the component and a separate
 * or combined controller, and can route their connection points through recording proxies. start
 * runs initialize, connect, setupProcessing, setActive and setProcessing in order, and shutdown
 * undoes them in reverse.
 */
#include "testhost/testhost.h"

#include "public.sdk/source/common/memorystream.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstring>
#include <filesystem>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace Tandrel::TestHost
{

namespace
{

// Picks the bundle's Contents subfolder for the compiled target; any other target stops the build.
const char* architectureFolder()
{
#if defined(_WIN32) && defined(__x86_64__)
    return "x86_64-win";
#elif defined(__x86_64__)
    return "x86_64-linux";
#elif defined(__aarch64__)
    return "aarch64-linux";
#elif defined(__i386__)
    return "i386-linux";
#else
#error "unknown architecture folder for VST 3 bundles"
#endif
}

// Keeps the earliest non-OK result while later steps still run: (kResultFalse, kResultOk) and
// (kResultOk, kResultFalse) both give kResultFalse.
tresult firstFailure(tresult current, tresult next)
{
    return current != kResultOk ? current : next;
}

Bytes bytesOf(MemoryStream& stream)
{
    const char* data = stream.getData();
    const auto size = static_cast<size_t>(stream.getSize());
    if (!data || size == 0)
        return {};
    return Bytes(data, data + size);
}

// The copy, and the stream reading from it, live only for the duration of the call.
template <typename Call> tresult withReadStream(const Bytes& in, Call call)
{
    Bytes copy = in; // MemoryStream wants writable memory; it never takes ownership here
    IPtr<MemoryStream> stream = owned(new MemoryStream(copy.data(), static_cast<TSize>(copy.size())));
    return call(stream.get());
}

// Loading the binary: dlopen on Linux; LoadLibraryW with the UTF-16 path on Windows, whose
// entry InitDll takes no handle (the module keeps its own from DllMain).
#if defined(_WIN32)
constexpr const char* kBinarySuffix = ".vst3";
constexpr const char* kEntryName = "InitDll";
constexpr const char* kExitName = "ExitDll";

// Builds the path from the UTF-8 bytes as a u8string so non-ASCII names convert correctly to the
// UTF-16 that LoadLibraryW takes.
std::filesystem::path pathOf(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

void* loadLibrary(const std::string& path, std::string& error)
{
    HMODULE module = LoadLibraryW(pathOf(path).wstring().c_str());
    if (!module)
        error = "LoadLibrary failed with error " + std::to_string(GetLastError()) + ": " + path;
    return module;
}

void* findSymbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unloadLibrary(void* library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}

bool callEntry(void* entry, void*)
{
    return reinterpret_cast<bool (*)()>(entry)();
}
#else
constexpr const char* kBinarySuffix = ".so";
constexpr const char* kEntryName = "ModuleEntry";
constexpr const char* kExitName = "ModuleExit";

std::filesystem::path pathOf(const std::string& path)
{
    return std::filesystem::path(path);
}

void* loadLibrary(const std::string& path, std::string& error)
{
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here with dlerror's
    // text. RTLD_LOCAL keeps the plug-in's symbols out of the global namespace.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
    {
        // dlerror can return null, in which case the message ends with the path instead.
        const char* why = dlerror();
        error = std::string("dlopen failed: ") + (why ? why : path);
    }
    return handle;
}

void* findSymbol(void* library, const char* name)
{
    return dlsym(library, name);
}

void unloadLibrary(void* library)
{
    dlclose(library);
}

bool callEntry(void* entry, void* handle)
{
    return reinterpret_cast<ModuleEntryFunction>(entry)(handle);
}
#endif

std::string utf8Of(const std::filesystem::path& path)
{
    const auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

} // namespace

// Tries Contents/<arch>/<bundle stem><suffix> first, so Foo.vst3 on x86_64 Linux maps to
// Foo.vst3/Contents/x86_64-linux/Foo.so. Failing that, it takes the first file with the suffix in
// directory order. When neither exists it still returns the expected name, so the load error names
// it. The error_code overloads turn a missing folder into an empty iteration rather than an
// exception.
std::string bundleBinaryPath(const std::string& bundlePath)
{
    namespace fs = std::filesystem;
    const fs::path bundle = pathOf(bundlePath);
    const fs::path folder = bundle / "Contents" / architectureFolder();
    fs::path named = folder / bundle.stem();
    named += kBinarySuffix;
    std::error_code ec;
    if (fs::exists(named, ec))
        return utf8Of(named);
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == kBinarySuffix)
            return utf8Of(entry.path());
    return utf8Of(named);
}

// Loads the binary, checks for the three exports, calls the entry, takes the factory and gives it
// the host context. Each failure sets `*error` when given and returns null, after undoing what was
// done so far.
std::shared_ptr<Bundle> Bundle::open(const std::string& bundlePath, std::string* error)
{
    const auto fail = [error](const std::string& why)
    {
        if (error)
            *error = why;
        return std::shared_ptr<Bundle>();
    };
    std::error_code ec;
    if (!std::filesystem::is_directory(pathOf(bundlePath), ec))
        return fail("not a bundle folder: " + bundlePath);

    std::shared_ptr<Bundle> bundle(new Bundle);
    bundle->path_ = bundlePath;
    bundle->library_ = bundleBinaryPath(bundlePath);
    // Created before loading so it exists when the factory is given its host context below.
    bundle->host_ = std::make_unique<TestHostApplication>();

    std::string loadError;
    void* handle = loadLibrary(bundle->library_, loadError);
    if (!handle)
        return fail(loadError);
    void* entry = findSymbol(handle, kEntryName);
    auto exit = reinterpret_cast<ModuleExitFunction>(findSymbol(handle, kExitName));
    auto getFactory = reinterpret_cast<GetFactoryFunction>(findSymbol(handle, "GetPluginFactory"));
    // Checked before the entry runs, so a binary lacking an export is unloaded without any entry
    // or exit call.
    if (!entry || !exit || !getFactory)
    {
        unloadLibrary(handle);
        return fail(std::string("the binary does not export ") + kEntryName + ", " + kExitName +
                    " and GetPluginFactory: " + bundle->library_);
    }
    if (!callEntry(entry, handle))
    {
        unloadLibrary(handle);
        return fail(std::string(kEntryName) + " failed");
    }
    IPluginFactory* factory = getFactory();
    // The entry has run by now, so its exit is called before unloading.
    if (!factory)
    {
        exit();
        unloadLibrary(handle);
        return fail("GetPluginFactory returned no factory");
    }
    bundle->handle_ = handle;
    bundle->exit_ = exit;
    // owned adopts the reference GetPluginFactory returned instead of adding one.
    bundle->factory_ = owned(factory);
    if (auto f3 = bundle->factory3())
        f3->setHostContext(bundle->host_.get());
    return bundle;
}

Bundle::~Bundle()
{
    close();
}

// Drops the factory before the module exit and the unload, so its release runs while the library
// is still loaded. Returns the exit's result, or true when already closed or never opened.
bool Bundle::close()
{
    if (!handle_)
        return true;
    factory_ = nullptr;
    const bool ok = exit_ ? exit_() : true;
    unloadLibrary(handle_);
    handle_ = nullptr;
    exit_ = nullptr;
    return ok;
}

void* Bundle::symbol(const char* name) const
{
    return handle_ ? findSymbol(handle_, name) : nullptr;
}

// queryInterface hands back a counted reference, which owned adopts; a factory without the
// interface gives an empty pointer.
IPtr<IPluginFactory2> Bundle::factory2() const
{
    if (!factory_)
        return {};
    void* obj = nullptr;
    if (factory_->queryInterface(IPluginFactory2::iid.toTUID(), &obj) != kResultOk)
        return {};
    return owned(static_cast<IPluginFactory2*>(obj));
}

IPtr<IPluginFactory3> Bundle::factory3() const
{
    if (!factory_)
        return {};
    void* obj = nullptr;
    if (factory_->queryInterface(IPluginFactory3::iid.toTUID(), &obj) != kResultOk)
        return {};
    return owned(static_cast<IPluginFactory3*>(obj));
}

tresult Bundle::factoryInfo(PFactoryInfo& info) const
{
    return factory_ ? factory_->getFactoryInfo(&info) : kNotInitialized;
}

// An index whose getClassInfo fails is skipped, so a record's index is the factory's index, not
// its position in the result. The info2 and Unicode infos are filled only where those factory
// interfaces exist and answer.
std::vector<ClassRecord> Bundle::classes() const
{
    std::vector<ClassRecord> out;
    if (!factory_)
        return out;
    auto f2 = factory2();
    auto f3 = factory3();
    const int32 count = factory_->countClasses();
    for (int32 i = 0; i < count; ++i)
    {
        ClassRecord record;
        record.index = i;
        if (factory_->getClassInfo(i, &record.info) != kResultOk)
            continue;
        record.hasInfo2 = f2 && f2->getClassInfo2(i, &record.info2) == kResultOk;
        record.hasInfoW = f3 && f3->getClassInfoUnicode(i, &record.infoW) == kResultOk;
        out.push_back(record);
    }
    return out;
}

std::optional<ClassRecord> Bundle::findClass(const std::string& category, size_t nth) const
{
    // nth-- runs only for a matching category, so nth counts matches: nth 1 returns the second
    // class of that category.
    for (const auto& record : classes())
        if (category == record.info.category && nth-- == 0)
            return record;
    return std::nullopt;
}

tresult Bundle::createInstance(const TUID cid, const TUID iid, void** obj) const
{
    if (!factory_)
        return kNotInitialized;
    return factory_->createInstance(reinterpret_cast<FIDString>(cid), reinterpret_cast<FIDString>(iid), obj);
}

// Returns a copy taken under the lock, so the caller can inspect it while further calls are added.
std::vector<ComponentHandler::Call> ComponentHandler::calls() const
{
    std::lock_guard lock(mutex);
    return list;
}

void ComponentHandler::clear()
{
    std::lock_guard lock(mutex);
    list.clear();
}

void ComponentHandler::add(const Call& call)
{
    std::lock_guard lock(mutex);
    list.push_back(call);
}

tresult PLUGIN_API ComponentHandler::beginEdit(ParamID id)
{
    add({Call::BeginEdit, id, 0, 0});
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::performEdit(ParamID id, ParamValue valueNormalized)
{
    add({Call::PerformEdit, id, valueNormalized, 0});
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::endEdit(ParamID id)
{
    add({Call::EndEdit, id, 0, 0});
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::restartComponent(int32 flags)
{
    // The restart flags go in the fourth field; ID and value stay 0.
    add({Call::RestartComponent, 0, 0, flags});
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::queryInterface(const TUID _iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(_iid, FUnknown::iid) ||
        FUnknownPrivate::iidEqual(_iid, IComponentHandler::iid))
    {
        *obj = static_cast<IComponentHandler*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

Plugin::Plugin(std::shared_ptr<Bundle> bundle) : bundle_(std::move(bundle)) {}

Plugin::~Plugin()
{
    shutdown();
}

std::unique_ptr<Plugin> Plugin::create(std::shared_ptr<Bundle> bundle, Options options, std::string* error)
{
    return create(std::move(bundle), error, std::move(options));
}

std::unique_ptr<Plugin> Plugin::create(std::shared_ptr<Bundle> bundle, std::string* error, Options options)
{
    const auto fail = [error](const std::string& why)
    {
        if (error)
            *error = why;
        return std::unique_ptr<Plugin>();
    };
    if (!bundle || !bundle->isOpen())
        return fail("no open bundle");

    // The plugin holds the bundle, so its library stays loaded for as long as the plugin's objects
    // live.
    std::unique_ptr<Plugin> plugin(new Plugin(bundle));
    TUID componentClass{};
    // An explicit class ID wins; otherwise the first class in the Audio Module Class category is
    // used.
    if (options.componentClass)
        options.componentClass->toTUID(componentClass);
    else if (auto record = bundle->findClass(kVstAudioEffectClass))
        std::memcpy(componentClass, record->info.cid, sizeof(TUID));
    else
        return fail("the factory lists no \"Audio Module Class\"");

    tresult result = kResultOk;
    plugin->component_ = bundle->create<IComponent>(componentClass, &result);
    if (!plugin->component_)
        return fail("createInstance of the component failed with result " + std::to_string(result));
    // Either of these may be null; the methods that need them check and answer kNoInterface.
    plugin->processor_ = queryAs<IAudioProcessor>(plugin->component_.get());
    plugin->componentPoint_ = queryAs<IConnectionPoint>(plugin->component_.get());

    if (options.createController)
    {
        // A component that is its own controller is used as is. controllerIsComponent_ keeps
        // initialize from initializing it again, and terminate skips it because
        // controllerInitialized_ stays false.
        if (auto self = queryAs<IEditController>(plugin->component_.get()))
        {
            plugin->controller_ = self;
            plugin->controllerIsComponent_ = true;
        }
        else
        {
            TUID controllerClass{};
            // When the component names no controller, the first Component Controller Class in the
            // factory is taken.
            if (plugin->component_->getControllerClassId(controllerClass) != kResultOk)
            {
                auto record = bundle->findClass(kVstComponentControllerClass);
                if (!record)
                    return fail("the component names no controller and the factory lists none");
                std::memcpy(controllerClass, record->info.cid, sizeof(TUID));
            }
            plugin->controller_ = bundle->create<IEditController>(controllerClass, &result);
            if (!plugin->controller_)
                return fail("createInstance of the controller failed with result " + std::to_string(result));
            plugin->controllerPoint_ = queryAs<IConnectionPoint>(plugin->controller_.get());
        }
    }
    // Proxies are made only when both sides have connection points; each wraps the receiving
    // side's point, with its direction and the shared log_.
    if (options.recordMessages && plugin->componentPoint_ && plugin->controllerPoint_)
    {
        plugin->toController_ = owned(
            new ConnectionProxy(plugin->controllerPoint_, Direction::ComponentToController, plugin->log_));
        plugin->toComponent_ = owned(
            new ConnectionProxy(plugin->componentPoint_, Direction::ControllerToComponent, plugin->log_));
    }
    return plugin;
}

// Both sides get the bundle's host application as context. The controller is given the handler
// even when an initialize failed, and the first failing result is returned.
tresult Plugin::initialize()
{
    if (!component_)
        return kNotInitialized;
    FUnknown* context = static_cast<IHostApplication*>(&bundle_->hostApplication());
    tresult result = component_->initialize(context);
    initialized_ = result == kResultOk;
    if (controller_ && !controllerIsComponent_)
    {
        const tresult r = controller_->initialize(context);
        controllerInitialized_ = r == kResultOk;
        result = firstFailure(result, r);
    }
    if (controller_)
        result = firstFailure(result, controller_->setComponentHandler(&handler_));
    return result;
}

// Each side connects to the other's point, or to the proxy wrapping it. connected_ is set even
// when a connect fails, so disconnect and shutdown still undo whichever side did connect.
tresult Plugin::connect()
{
    if (!componentPoint_ || !controllerPoint_)
        return kNoInterface;
    IConnectionPoint* componentPeer =
        toController_ ? static_cast<IConnectionPoint*>(toController_.get()) : controllerPoint_.get();
    IConnectionPoint* controllerPeer =
        toComponent_ ? static_cast<IConnectionPoint*>(toComponent_.get()) : componentPoint_.get();
    tresult result = componentPoint_->connect(componentPeer);
    result = firstFailure(result, controllerPoint_->connect(controllerPeer));
    connected_ = true;
    return result;
}

tresult Plugin::disconnect()
{
    // Clearing the flag first makes a repeat call return kResultFalse without touching either
    // side.
    if (!connected_)
        return kResultFalse;
    connected_ = false;
    IConnectionPoint* componentPeer =
        toController_ ? static_cast<IConnectionPoint*>(toController_.get()) : controllerPoint_.get();
    IConnectionPoint* controllerPeer =
        toComponent_ ? static_cast<IConnectionPoint*>(toComponent_.get()) : componentPoint_.get();
    tresult result = componentPoint_->disconnect(componentPeer);
    result = firstFailure(result, controllerPoint_->disconnect(controllerPeer));
    return result;
}

// Reads the component state and hands it to the controller's setComponentState; a failing getState
// stops before the controller is touched.
tresult Plugin::transferComponentState()
{
    if (!controller_)
        return kNotInitialized;
    Bytes state;
    const tresult result = getState(state);
    if (result != kResultOk)
        return result;
    return setControllerComponentState(state);
}

tresult Plugin::setupProcessing(double sampleRate, int32 maxSamplesPerBlock, int32 symbolicSampleSize,
                                int32 processMode)
{
    if (!processor_)
        return kNoInterface;
    // Fields in ProcessSetup order: mode, sample size, maximum block size, rate. Only a setup the
    // plug-in accepts is stored, and it makes the buffers be rebuilt at the next activation or
    // process.
    ProcessSetup setup{processMode, symbolicSampleSize, maxSamplesPerBlock, sampleRate};
    const tresult result = processor_->setupProcessing(setup);
    if (result == kResultOk)
    {
        setup_ = setup;
        buffersBuilt_ = false;
    }
    return result;
}

tresult Plugin::setActive(bool state)
{
    if (!component_)
        return kNotInitialized;
    // Buffers follow the bus layout at activation time, so the first process after it allocates
    // nothing.
    if (state)
        buildBuffers();
    const tresult result = component_->setActive(state ? 1 : 0);
    active_ = state && result == kResultOk;
    return result;
}

tresult Plugin::setProcessing(bool state)
{
    if (!processor_)
        return kNoInterface;
    const tresult result = processor_->setProcessing(state ? 1 : 0);
    // Stored as requested whatever the result, so shutdown still calls setProcessing(false) after
    // a failed setProcessing(true).
    processing_ = state;
    return result;
}

// Gives each channel of each audio bus a zeroed buffer of maxSamplesPerBlock frames in both
// precisions, and points the bus at the set matching the setup's sample size. A bus whose
// getBusInfo fails gets 0 channels. The pointer vectors are sized before the loop so each bus's
// pointer array stays put.
void Plugin::buildBuffers(BusDirection direction, BusBuffers& out)
{
    out = BusBuffers{};
    const int32 count = component_->getBusCount(kAudio, direction);
    const auto frames = static_cast<size_t>(setup_.maxSamplesPerBlock > 0 ? setup_.maxSamplesPerBlock : 0);
    out.buses.resize(static_cast<size_t>(count > 0 ? count : 0));
    out.pointers32.resize(out.buses.size());
    out.pointers64.resize(out.buses.size());
    for (size_t bus = 0; bus < out.buses.size(); ++bus)
    {
        BusInfo info{};
        int32 channels = 0;
        if (component_->getBusInfo(kAudio, direction, static_cast<int32>(bus), info) == kResultOk)
            channels = info.channelCount;
        for (int32 c = 0; c < channels; ++c)
        {
            out.data32.emplace_back(frames, 0.f);
            out.data64.emplace_back(frames, 0.0);
            out.pointers32[bus].push_back(out.data32.back().data());
            out.pointers64[bus].push_back(out.data64.back().data());
        }
        out.buses[bus].numChannels = channels;
        if (setup_.symbolicSampleSize == kSample64)
            out.buses[bus].channelBuffers64 = out.pointers64[bus].data();
        else
            out.buses[bus].channelBuffers32 = out.pointers32[bus].data();
    }
}

void Plugin::buildBuffers()
{
    if (!component_)
        return;
    buildBuffers(kInput, inputs_);
    buildBuffers(kOutput, outputs_);
    buffersBuilt_ = true;
}

tresult Plugin::process(Block& block)
{
    if (!processor_)
        return kNoInterface;
    // numSamples 0 means the setup's maximum; a block larger than the maximum is refused before
    // the plug-in sees it.
    const int32 numSamples = block.numSamples > 0 ? block.numSamples : setup_.maxSamplesPerBlock;
    if (numSamples > setup_.maxSamplesPerBlock)
        return kInvalidArgument;
    if (!buffersBuilt_)
        buildBuffers();
    // Every block starts with zeroed buffers and cleared silence flags, so inputs are silent and
    // nothing from the previous block is left in outputs the plug-in does not write.
    for (auto* buffers : {&inputs_, &outputs_})
    {
        for (auto& channel : buffers->data32)
            std::fill(channel.begin(), channel.end(), 0.f);
        for (auto& channel : buffers->data64)
            std::fill(channel.begin(), channel.end(), 0.0);
        for (auto& bus : buffers->buses)
            bus.silenceFlags = 0;
    }
    ProcessData data;
    data.processMode = setup_.processMode;
    data.symbolicSampleSize = setup_.symbolicSampleSize;
    data.numSamples = numSamples;
    data.numInputs = static_cast<int32>(inputs_.buses.size());
    data.numOutputs = static_cast<int32>(outputs_.buses.size());
    data.inputs = inputs_.buses.empty() ? nullptr : inputs_.buses.data();
    data.outputs = outputs_.buses.empty() ? nullptr : outputs_.buses.data();
    // Each list, and the context below, is passed only when the block's has-flag is set, and as
    // null otherwise.
    data.inputParameterChanges = block.hasInputParameterChanges ? &block.inputParameterChanges : nullptr;
    data.outputParameterChanges = block.hasOutputParameterChanges ? &block.outputParameterChanges : nullptr;
    data.inputEvents = block.hasInputEvents ? &block.inputEvents : nullptr;
    data.outputEvents = block.hasOutputEvents ? &block.outputEvents : nullptr;
    data.processContext = block.hasContext ? &block.context : nullptr;
    return processor_->process(data);
}

// The context describes the block's start; the transport then advances by the samples processed,
// whatever process returned.
tresult Plugin::process(Block& block, Transport& transport)
{
    block.context = transport.context();
    const tresult result = process(block);
    transport.advance(block.numSamples > 0 ? block.numSamples : setup_.maxSamplesPerBlock);
    return result;
}

// Each flag is cleared before its terminate call, so a repeat call, or shutdown after terminate,
// terminates nothing twice.
tresult Plugin::terminate()
{
    tresult result = kResultOk;
    if (component_ && initialized_)
    {
        initialized_ = false;
        result = component_->terminate();
    }
    if (controller_ && controllerInitialized_)
    {
        controllerInitialized_ = false;
        result = firstFailure(result, controller_->terminate());
    }
    return result;
}

tresult Plugin::start(double sampleRate, int32 maxSamplesPerBlock)
{
    tresult result = initialize();
    if (result != kResultOk)
        return result;
    // Connecting is skipped when either side lacks a connection point; each later step runs only
    // while every earlier one succeeded.
    if (componentPoint_ && controllerPoint_)
        result = connect();
    if (result == kResultOk)
        result = setupProcessing(sampleRate, maxSamplesPerBlock);
    if (result == kResultOk)
        result = setActive(true);
    if (result == kResultOk)
        result = setProcessing(true);
    return result;
}

// Undoes start in reverse, each step only if it took effect. Proxies are detached before release,
// and the controller is released before the component.
void Plugin::shutdown()
{
    if (processing_)
        setProcessing(false);
    if (active_)
        setActive(false);
    if (connected_)
        disconnect();
    terminate();
    if (toController_)
        toController_->detach();
    if (toComponent_)
        toComponent_->detach();
    toController_ = nullptr;
    toComponent_ = nullptr;
    componentPoint_ = nullptr;
    controllerPoint_ = nullptr;
    processor_ = nullptr;
    controller_ = nullptr;
    component_ = nullptr;
}

tresult Plugin::getState(Bytes& out)
{
    out.clear();
    if (!component_)
        return kNotInitialized;
    IPtr<MemoryStream> stream = owned(new MemoryStream);
    const tresult result = component_->getState(stream);
    // Whatever the component wrote is returned even when getState fails.
    out = bytesOf(*stream);
    return result;
}

tresult Plugin::setState(const Bytes& in)
{
    if (!component_)
        return kNotInitialized;
    return withReadStream(in, [&](IBStream* s) { return component_->setState(s); });
}

tresult Plugin::getControllerState(Bytes& out)
{
    out.clear();
    if (!controller_)
        return kNotInitialized;
    IPtr<MemoryStream> stream = owned(new MemoryStream);
    const tresult result = controller_->getState(stream);
    out = bytesOf(*stream);
    return result;
}

tresult Plugin::setControllerState(const Bytes& in)
{
    if (!controller_)
        return kNotInitialized;
    return withReadStream(in, [&](IBStream* s) { return controller_->setState(s); });
}

tresult Plugin::setControllerComponentState(const Bytes& in)
{
    if (!controller_)
        return kNotInitialized;
    return withReadStream(in, [&](IBStream* s) { return controller_->setComponentState(s); });
}

tresult Plugin::sendTo(IConnectionPoint* target, Direction direction, const Message& message)
{
    if (!target)
        return kNoInterface;
    auto msg = makeMessage(message);
    // The message is logged before notify, and its entry is completed with notify's result.
    const size_t index = log_->begin(direction, message);
    const tresult result = target->notify(msg);
    log_->end(index, result);
    return result;
}

tresult Plugin::sendToComponent(const Message& message)
{
    return sendTo(componentPoint_.get(), Direction::HostToComponent, message);
}

tresult Plugin::sendToController(const Message& message)
{
    return sendTo(controllerPoint_.get(), Direction::HostToController, message);
}

} // namespace Tandrel::TestHost
