// A host that leaves the plug-in from its exit handler, as a host does that calls exit() while
// the module is loaded (an editor host that cannot open its window, say): the handler releases
// the editor and both components, then calls ModuleExit and dlclose.
//
// Usage: plugin_exit_host <bundle> before|after
//   before: the handler is registered before the module is loaded, so it runs after the
//           module's static objects were destroyed (atexit handlers and static destructors run
//           in the reverse order of their registration);
//   after:  the handler is registered once the plug-in is up, so it runs before them.
// The process exits with 0 when everything went well; a failed step prints "FAILED" and the
// sanitizers or valgrind report any access to freed memory.

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

// Everything the handler needs, allocated once and never destroyed: this host's own static
// objects are gone too by the time a "before" handler runs.
struct Loaded
{
    void* library = nullptr;
    bool (*moduleExit)() = nullptr;
    IPluginFactory* factory = nullptr;
    IComponent* component = nullptr;
    IEditController* controller = nullptr;
    IConnectionPoint* componentPoint = nullptr;
    IConnectionPoint* controllerPoint = nullptr;
    IPlugView* view = nullptr;
    HostApplication* host = nullptr;
};
Loaded* loaded = nullptr;

void fail(const char* what)
{
    std::printf("FAILED: %s\n", what);
    std::fflush(stdout);
}

template <typename T> void release(T*& object)
{
    if (object)
        object->release();
    object = nullptr;
}

void leave()
{
    if (!loaded)
        return;
    Loaded& l = *loaded;
    release(l.view);
    if (l.component)
        l.component->setActive(false);
    if (l.componentPoint && l.controllerPoint)
    {
        l.componentPoint->disconnect(l.controllerPoint);
        l.controllerPoint->disconnect(l.componentPoint);
    }
    if (l.component)
        l.component->terminate();
    if (l.controller)
        l.controller->terminate();
    release(l.componentPoint);
    release(l.controllerPoint);
    release(l.component);
    release(l.controller);
    release(l.factory);
    if (!l.moduleExit || !l.moduleExit())
        fail("ModuleExit");
    if (l.moduleExit && l.moduleExit())
        fail("a second ModuleExit was accepted");
    if (dlclose(l.library) != 0)
        fail("dlclose");
    delete l.host; // the SDK's host application is owned, not counted
    l.host = nullptr;
    std::printf("left the module\n");
    std::fflush(stdout);
}

template <typename I> I* create(IPluginFactory* factory, const char* category)
{
    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo info{};
        if (factory->getClassInfo(i, &info) != kResultOk || std::strcmp(info.category, category) != 0)
            continue;
        void* object = nullptr;
        if (factory->createInstance(info.cid, I::iid, &object) == kResultOk)
            return static_cast<I*>(object);
    }
    return nullptr;
}

template <typename I> I* query(FUnknown* object)
{
    void* out = nullptr;
    if (!object || object->queryInterface(I::iid, &out) != kResultOk)
        return nullptr;
    return static_cast<I*>(out);
}

// A companion connected to the plug-in's port while the process exits.
void connectCompanion()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(12345);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 300; ++attempt)
    {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
            return; // left open: the process ends with it
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fail("connecting a companion");
    ::close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[2], "before") != 0 && std::strcmp(argv[2], "after") != 0))
    {
        std::fprintf(stderr, "usage: %s <bundle> before|after\n", argv[0]);
        return 2;
    }
    const bool before = std::strcmp(argv[2], "before") == 0;
    if (before)
        std::atexit(leave);

    std::string bundle = argv[1];
    while (!bundle.empty() && bundle.back() == '/')
        bundle.pop_back();
    const size_t slash = bundle.find_last_of('/');
    std::string name = bundle.substr(slash == std::string::npos ? 0 : slash + 1);
    name = name.substr(0, name.rfind(".vst3"));
    const std::string binary = bundle + "/Contents/x86_64-linux/" + name + ".so";

    loaded = new Loaded;
    Loaded& l = *loaded;
    l.library = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!l.library)
    {
        std::printf("FAILED: dlopen %s: %s\n", binary.c_str(), dlerror());
        return 1;
    }
    auto moduleEntry = reinterpret_cast<bool (*)(void*)>(dlsym(l.library, "ModuleEntry"));
    l.moduleExit = reinterpret_cast<bool (*)()>(dlsym(l.library, "ModuleExit"));
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(l.library, "GetPluginFactory"));
    if (!moduleEntry || !l.moduleExit || !getFactory || !moduleEntry(l.library))
    {
        fail("module entry");
        return 1;
    }
    l.factory = getFactory();
    l.host = new HostApplication;
    l.component = l.factory ? create<IComponent>(l.factory, kVstAudioEffectClass) : nullptr;
    l.controller = l.factory ? create<IEditController>(l.factory, kVstComponentControllerClass) : nullptr;
    if (!l.component || !l.controller || l.component->initialize(l.host) != kResultOk ||
        l.controller->initialize(l.host) != kResultOk)
    {
        fail("creating the components");
        return 1;
    }
    l.componentPoint = query<IConnectionPoint>(l.component);
    l.controllerPoint = query<IConnectionPoint>(l.controller);
    if (l.componentPoint && l.controllerPoint)
    {
        l.componentPoint->connect(l.controllerPoint);
        l.controllerPoint->connect(l.componentPoint);
    }
    if (auto* processor = query<IAudioProcessor>(l.component))
    {
        ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
        processor->setupProcessing(setup);
        processor->release();
    }
    l.component->setActive(true); // starts the bridge on its port
    connectCompanion();
    // An editor that was created but never opened, as when the host could not open its window.
    l.view = l.controller->createView(ViewType::kEditor);
    if (!l.view)
        fail("createView");
    if (std::getenv("EXIT_HOST_NO_EDITOR"))
        release(l.view);

    if (!before)
        std::atexit(leave);
    std::exit(0);
}
