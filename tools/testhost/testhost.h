#pragma once
// A headless VST 3 host for tests and tools. Bundle loads a plug-in bundle through its exported
// entry points; Plugin creates the processor component and its controller through the factory,
// connects them (optionally through recording proxies), and drives the lifecycle and process()
// block by block. Every host call returns the plug-in's result code so a test can check it.
//
// Threads: call Bundle and Plugin from one thread (the "main thread" of this host). The
// MessageLog may be read from any thread; messages the plug-in sends from its own threads are
// recorded there. Nothing here is realtime-safe except process() itself after setActive(true).

#include "testhost/messages.h"
#include "testhost/processdata.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tandrel::TestHost
{

using ModuleEntryFunction = bool (*)(void*);
using ModuleExitFunction = bool (*)();
using GetFactoryFunction = Steinberg::IPluginFactory* (*)();

// The class records of one factory index, in every form the factory answers.
struct ClassRecord
{
    Steinberg::int32 index = 0;
    Steinberg::PClassInfo info{};
    bool hasInfo2 = false;
    Steinberg::PClassInfo2 info2{};
    bool hasInfoW = false;
    Steinberg::PClassInfoW infoW{};

    Steinberg::FUID cid() const { return Steinberg::FUID::fromTUID(info.cid); }
};

// The bundle folder's binary for this machine: Contents/<arch>-linux/<Name>.so (on Windows
// Contents/x86_64-win/<Name>.vst3). Paths are UTF-8.
std::string bundleBinaryPath(const std::string& bundlePath);

class Bundle
{
public:
    // dlopen of the bundle's binary, ModuleEntry(handle) (on Windows LoadLibraryW and InitDll()),
    // GetPluginFactory(), and the host
    // context for an IPluginFactory3. On failure: an empty pointer, the reason in *error, and
    // every step done so far undone.
    static std::shared_ptr<Bundle> open(const std::string& bundlePath, std::string* error = nullptr);

    // close().
    ~Bundle();
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    // Releases the factory, calls ModuleExit, then dlclose, in this order. Returns ModuleExit's
    // result; true when already closed. Every object made through the factory must be released
    // before (a Plugin keeps its Bundle open for that reason).
    bool close();
    bool isOpen() const { return handle_ != nullptr; }

    const std::string& path() const { return path_; }
    const std::string& libraryPath() const { return library_; }
    void* handle() const { return handle_; }
    // dlsym in the bundle's binary; nullptr when the symbol is not exported.
    void* symbol(const char* name) const;

    Steinberg::IPluginFactory* factory() const { return factory_.get(); }
    Steinberg::IPtr<Steinberg::IPluginFactory2> factory2() const;
    Steinberg::IPtr<Steinberg::IPluginFactory3> factory3() const;
    Steinberg::tresult factoryInfo(Steinberg::PFactoryInfo& info) const;
    std::vector<ClassRecord> classes() const;
    // The nth class of a category ("Audio Module Class", "Component Controller Class").
    std::optional<ClassRecord> findClass(const std::string& category, size_t nth = 0) const;

    // createInstance(cid, I::iid); the result code in *result.
    template <typename I>
    Steinberg::IPtr<I> create(const Steinberg::TUID cid, Steinberg::tresult* result = nullptr) const
    {
        void* obj = nullptr;
        const Steinberg::tresult r = createInstance(cid, I::iid.toTUID(), &obj);
        if (result)
            *result = r;
        return Steinberg::owned(static_cast<I*>(obj));
    }
    Steinberg::tresult createInstance(const Steinberg::TUID cid, const Steinberg::TUID iid, void** obj) const;

    // The host context given to the factory and to every component made by a Plugin.
    TestHostApplication& hostApplication() { return *host_; }

private:
    Bundle() = default;

    std::string path_;
    std::string library_;
    void* handle_ = nullptr;
    ModuleExitFunction exit_ = nullptr;
    std::unique_ptr<TestHostApplication> host_;
    Steinberg::IPtr<Steinberg::IPluginFactory> factory_;
};

// Records the controller's calls to the host's IComponentHandler. Thread-safe.
// The SDK's interfaces have no virtual destructors by design: objects die through release().
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class ComponentHandler : public Steinberg::Vst::IComponentHandler
{
public:
    struct Call
    {
        enum Kind
        {
            BeginEdit,
            PerformEdit,
            EndEdit,
            RestartComponent,
        } kind;
        Steinberg::Vst::ParamID id = 0;
        Steinberg::Vst::ParamValue value = 0;
        Steinberg::int32 flags = 0;
    };
    std::vector<Call> calls() const;
    void clear();

    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id,
                                              Steinberg::Vst::ParamValue valueNormalized) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) SMTG_OVERRIDE;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID _iid, void** obj) SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API addRef() SMTG_OVERRIDE { return 1; }
    Steinberg::uint32 PLUGIN_API release() SMTG_OVERRIDE { return 1; }

private:
    void add(const Call& call);
    mutable std::mutex mutex;
    std::vector<Call> list;
};
#pragma GCC diagnostic pop

struct PluginOptions
{
    // The component's class; by default the bundle's first "Audio Module Class".
    std::optional<Steinberg::FUID> componentClass;
    // Connect through ConnectionProxy objects that record every message (else directly).
    bool recordMessages = true;
    // Create the controller (the class the component names, else the first
    // "Component Controller Class"); without it only the component is driven.
    bool createController = true;
};

class Plugin
{
public:
    using Options = PluginOptions;

    // Creates the component and the controller through the factory; nothing is initialised.
    // An empty pointer and the reason in *error when a class is missing or creation fails.
    static std::unique_ptr<Plugin> create(std::shared_ptr<Bundle> bundle, std::string* error = nullptr,
                                          Options options = {});
    static std::unique_ptr<Plugin> create(std::shared_ptr<Bundle> bundle, Options options,
                                          std::string* error = nullptr);

    // shutdown().
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // The host's steps. Each returns the first failing result of the plug-in's calls, else kResultOk.
    // initialize: the component, then the controller (then its component handler).
    Steinberg::tresult initialize();
    // Connects component and controller both ways, the component first.
    Steinberg::tresult connect();
    Steinberg::tresult disconnect();
    // The component's state handed to the controller's setComponentState, as hosts do on load.
    Steinberg::tresult transferComponentState();
    Steinberg::tresult setupProcessing(double sampleRate = 48000.0, Steinberg::int32 maxSamplesPerBlock = 512,
                                       Steinberg::int32 symbolicSampleSize = Steinberg::Vst::kSample32,
                                       Steinberg::int32 processMode = Steinberg::Vst::kRealtime);
    // Activating also (re)builds the audio buffers from the component's audio buses.
    Steinberg::tresult setActive(bool state);
    Steinberg::tresult setProcessing(bool state);
    // One process() call with the block's lists and context (each may be left out with its has…
    // flag). kInvalidArgument without calling the plug-in when numSamples exceeds the setup.
    Steinberg::tresult process(Block& block);
    // Takes the block's context from the transport, processes, then advances the transport.
    Steinberg::tresult process(Block& block, Transport& transport);
    // terminate: the component, then the controller.
    Steinberg::tresult terminate();
    // initialize, connect, setupProcessing, setActive(true), setProcessing(true).
    Steinberg::tresult start(double sampleRate = 48000.0, Steinberg::int32 maxSamplesPerBlock = 512);
    // The remaining steps in host order: setProcessing(false), setActive(false), disconnect,
    // terminate, release both objects. Idempotent.
    void shutdown();

    // State through the SDK's MemoryStream.
    Steinberg::tresult getState(Bytes& out);
    Steinberg::tresult setState(const Bytes& in);
    Steinberg::tresult getControllerState(Bytes& out);
    Steinberg::tresult setControllerState(const Bytes& in);
    Steinberg::tresult setControllerComponentState(const Bytes& in);

    // Every message between the components (and those the host sends below).
    MessageLog& messages() { return *log_; }
    // Sends a message from the host to a component's notify, recorded as HostTo….
    Steinberg::tresult sendToComponent(const Message& message);
    Steinberg::tresult sendToController(const Message& message);

    Steinberg::Vst::IComponent* component() const { return component_.get(); }
    Steinberg::Vst::IAudioProcessor* processor() const { return processor_.get(); }
    Steinberg::Vst::IEditController* controller() const { return controller_.get(); }
    Steinberg::Vst::IConnectionPoint* componentConnection() const { return componentPoint_.get(); }
    Steinberg::Vst::IConnectionPoint* controllerConnection() const { return controllerPoint_.get(); }
    ComponentHandler& componentHandler() { return handler_; }
    const Steinberg::Vst::ProcessSetup& processSetup() const { return setup_; }
    Bundle& bundle() { return *bundle_; }

    template <typename I> Steinberg::IPtr<I> componentAs() const { return queryAs<I>(component_.get()); }
    template <typename I> Steinberg::IPtr<I> controllerAs() const { return queryAs<I>(controller_.get()); }

private:
    explicit Plugin(std::shared_ptr<Bundle> bundle);

    template <typename I> static Steinberg::IPtr<I> queryAs(Steinberg::FUnknown* object)
    {
        if (!object)
            return {};
        void* obj = nullptr;
        if (object->queryInterface(I::iid.toTUID(), &obj) != Steinberg::kResultOk)
            return {};
        return Steinberg::owned(static_cast<I*>(obj));
    }

    void buildBuffers();
    Steinberg::tresult sendTo(Steinberg::Vst::IConnectionPoint* target, Direction direction,
                              const Message& message);

    struct BusBuffers
    {
        std::vector<std::vector<float>> data32;
        std::vector<std::vector<double>> data64;
        std::vector<std::vector<float*>> pointers32;
        std::vector<std::vector<double*>> pointers64;
        std::vector<Steinberg::Vst::AudioBusBuffers> buses;
    };
    void buildBuffers(Steinberg::Vst::BusDirection direction, BusBuffers& out);

    std::shared_ptr<Bundle> bundle_;
    std::shared_ptr<MessageLog> log_ = std::make_shared<MessageLog>();
    ComponentHandler handler_;
    Steinberg::IPtr<Steinberg::Vst::IComponent> component_;
    Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> processor_;
    Steinberg::IPtr<Steinberg::Vst::IEditController> controller_;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> componentPoint_;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> controllerPoint_;
    Steinberg::IPtr<ConnectionProxy> toController_; // what the component sees as its peer
    Steinberg::IPtr<ConnectionProxy> toComponent_;  // what the controller sees as its peer
    bool controllerIsComponent_ = false;
    bool initialized_ = false;
    bool controllerInitialized_ = false;
    bool connected_ = false;
    bool active_ = false;
    bool processing_ = false;
    Steinberg::Vst::ProcessSetup setup_{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, 512, 48000.0};
    BusBuffers inputs_;
    BusBuffers outputs_;
    bool buffersBuilt_ = false;
};

} // namespace Tandrel::TestHost
