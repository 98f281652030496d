// The fixture bundle loaded through its exported entry points: exports, module entry and exit,
// bundle paths, the factory's records and createInstance.

#include "fixture/ids.h"
#include "fixture/probe.h"
#include "testhost/testhost.h"
#include "vst3/utf.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace Tandrel::TestHost;
namespace fs = std::filesystem;

namespace
{

// The bundle folder comes from the TANDREL_FIXTURE_BUNDLE macro. Each test opens its own Bundle
// from it, so module counters and host context start fresh per test.
const std::string fixturePath = TANDREL_FIXTURE_BUNDLE;

// EXPECT_TRUE rather than ASSERT_TRUE because gtest's fatal assertions only work in functions
// returning void. The failure is recorded with the loader's error text, and callers then
// ASSERT_TRUE on the returned pointer to stop the test.
std::shared_ptr<Bundle> openFixture()
{
    std::string error;
    auto bundle = Bundle::open(fixturePath, &error);
    EXPECT_TRUE(bundle) << error;
    return bundle;
}

// Each call takes a fresh snapshot of the module's state. When the TandrelFixtureProbe symbol
// cannot be found, a default Probe is returned, so later expectations fail instead of calling
// through a null pointer.
Fixture::Probe probe(const Bundle& bundle)
{
    Fixture::Probe p;
    auto function = reinterpret_cast<Fixture::ProbeFunction>(bundle.symbol("TandrelFixtureProbe"));
    if (function)
        function(&p);
    return p;
}

// The UTF-16 length is measured with the field's capacity as its bound. The result is then
// converted to UTF-8 so it can be compared with the same literal used for the narrow forms.
std::string utf8(const char16* text, size_t capacity)
{
    return Tandrel::Utf::toUtf8(Tandrel::Utf::StringView16(text, Tandrel::Utf::length16(text, capacity)));
}

TEST(Bundle, ExportsOnlyTheEntryPoints)
{
    auto bundle = openFixture();
    ASSERT_TRUE(bundle);
    EXPECT_EQ(fs::path(bundle->libraryPath()),
              fs::path(fixturePath) / "Contents" / "x86_64-linux" / "TandrelFixture.so");
    // symbol() yields null for any name the library does not export; the next loop relies on that
    // to check what stays hidden.
    for (const char* name : {"GetPluginFactory", "ModuleEntry", "ModuleExit", "TandrelFixtureProbe"})
        EXPECT_NE(bundle->symbol(name), nullptr) << name;
    // Our platform layer, the SDK and the other platforms' entries stay inside the module.
    for (const char* name :
         {"_ZN7Tandrel6Module5enterEPv", "_ZN9Steinberg14gPluginFactoryE",
          "_ZN9Steinberg3Vst11AudioEffectC2Ev", "_ZN9Steinberg7FObject7releaseEv", "bundleEntry", "InitDll"})
        EXPECT_EQ(bundle->symbol(name), nullptr) << name;
}

TEST(Bundle, ModuleEntryIsCountedAndKeepsTheBundle)
{
    auto bundle = openFixture();
    ASSERT_TRUE(bundle);
    auto entry = reinterpret_cast<ModuleEntryFunction>(bundle->symbol("ModuleEntry"));
    auto exit = reinterpret_cast<ModuleExitFunction>(bundle->symbol("ModuleExit"));
    ASSERT_TRUE(entry && exit);

    // This snapshot reflects only what Bundle::open did: the module was entered once with this
    // handle and received the factory's host context.
    Fixture::Probe p = probe(*bundle);
    EXPECT_EQ(p.handle, bundle->handle());
    EXPECT_TRUE(p.hostContext) << "the factory's host context reaches the module";
    // fs::canonical resolves fixturePath, so a relative or linked build path still compares equal
    // to the resolved path the module is expected to report.
    EXPECT_EQ(fs::path(p.bundle), fs::canonical(fixturePath));
    EXPECT_EQ(fs::path(p.resources), fs::canonical(fixturePath) / "Contents" / "Resources");
    // Reading an actual file proves the resources path names a real folder inside the bundle, not
    // just a well-formed string.
    std::ifstream resource(fs::path(p.resources) / "resource.txt");
    std::string line;
    EXPECT_TRUE(std::getline(resource, line));
    EXPECT_EQ(line, "fixture resource");

    // The expected return of the call and the module's counters right after it.
    struct Step
    {
        bool enter;
        bool result;
        int entries;
        int initializers;
        int terminators;
    };
    // Open already entered once, so the first extra entry makes 2 without a second initialiser
    // run. Exits bring 2 to 1 to 0, and only the one reaching 0 runs the terminator. The unmatched
    // exit leaves every count as it was. The last entry starts from 0 again, so initializers rises
    // to 2.
    const Step steps[] = {
        {true, true, 2, 1, 0}, // a second entry only counts
        {false, true, 1, 1, 0},
        {false, true, 0, 1, 1},  // the last exit runs the terminator and forgets the host context
        {false, false, 0, 1, 1}, // an unmatched exit is refused
        {true, true, 1, 2, 1},   // a new first entry initialises again (and balances close())
    };
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        const Step& s = steps[i];
        // ModuleEntry takes the bundle's handle; ModuleExit takes nothing and reports whether an
        // entry was there to end.
        EXPECT_EQ(s.enter ? entry(bundle->handle()) : exit(), s.result) << "step " << i;
        p = probe(*bundle);
        EXPECT_EQ(p.entries, s.entries) << "step " << i;
        EXPECT_EQ(p.initializers, s.initializers) << "step " << i;
        EXPECT_EQ(p.terminators, s.terminators) << "step " << i;
        // The module keeps the handle only while at least one entry is open, and clears it when
        // the count reaches 0.
        EXPECT_EQ(p.handle, s.entries ? bundle->handle() : nullptr) << "step " << i;
    }
    // Still empty after the last step: calling ModuleEntry directly re-entered the module without
    // handing it a host context.
    EXPECT_FALSE(p.hostContext);
    // close() can succeed because the fifth step left exactly one entry open for it to end.
    EXPECT_TRUE(bundle->close());
    EXPECT_FALSE(bundle->isOpen());
}

TEST(Bundle, ReportsWhyABundleCannotBeLoaded)
{
    std::string error;
    EXPECT_FALSE(Bundle::open("/nonexistent/Nothing.vst3", &error));
    EXPECT_NE(error.find("not a bundle folder"), std::string::npos) << error;

    // The process id in the folder name keeps concurrent test runs from sharing a fake bundle.
    const fs::path fake = fs::temp_directory_path() / ("TandrelFake" + std::to_string(::getpid()) + ".vst3");
    fs::create_directories(fake / "Contents" / "x86_64-linux");
    // The file sits where the loader looks for the library, so loading gets as far as dlopen,
    // which then fails on the text content.
    std::ofstream(fake / "Contents" / "x86_64-linux" / (fake.stem().string() + ".so")) << "not a library";
    error.clear();
    EXPECT_FALSE(Bundle::open(fake.string(), &error));
    EXPECT_NE(error.find("dlopen failed"), std::string::npos) << error;
    // Only non-fatal expectations precede this, so the temporary folder is always removed.
    fs::remove_all(fake);
}

TEST(Factory, RecordsInEveryForm)
{
    auto bundle = openFixture();
    ASSERT_TRUE(bundle);
    PFactoryInfo info;
    ASSERT_EQ(bundle->factoryInfo(info), kResultOk);
    EXPECT_STREQ(info.vendor, "Fixture Maker");
    EXPECT_STREQ(info.url, "https://fixture.invalid");
    EXPECT_STREQ(info.email, "mailto:");
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);
    // Both newer factory interfaces must exist, because every record is read below in all three
    // forms.
    ASSERT_TRUE(bundle->factory2());
    ASSERT_TRUE(bundle->factory3());

    struct Expected
    {
        FUID cid;
        int32 cardinality;
        const char* category;
        const char* name; // UTF-8
        uint32 flags;
        const char* subCategories;
        const char* vendor;
        const char* version;
        const char* sdkVersion;
    };
    // Listed in the factory's registration order. A class registered in only one form must still
    // be reported in all three, as the hasInfo2 and hasInfoW check below demands.
    const Expected expected[] = {
        // registered as PClassInfo2
        {Fixture::processorId, PClassInfo::kManyInstances, kVstAudioEffectClass, "Fixture Processor",
         Vst::kDistributable, "Instrument|Synth", "", "1.2.3.4", "VST 3.7.12"},
        // registered as PClassInfoW
        {Fixture::controllerId, PClassInfo::kManyInstances, kVstComponentControllerClass,
         "Fixture Contr\xC3\xB4leur \xF0\x9D\x84\x9E", 0, "", "Fixture Vendor", "1.2.3.4", "VST 3.7.12"},
        // registered as PClassInfo
        {Fixture::throwingId, 1, "Fixture Broken", "Throwing", 0, "", "", "", ""},
        {Fixture::nullId, 1, "Fixture Broken", "Null", 0, "", "", "", ""},
    };
    const auto classes = bundle->classes();
    ASSERT_EQ(classes.size(), std::size(expected));
    for (size_t i = 0; i < classes.size(); ++i)
    {
        const auto& c = classes[i];
        const auto& e = expected[i];
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(c.hasInfo2 && c.hasInfoW);
        EXPECT_EQ(c.cid(), e.cid);
        // All three forms must carry the same class id as the plain PClassInfo.
        EXPECT_EQ(std::memcmp(c.info2.cid, c.info.cid, sizeof(TUID)), 0);
        EXPECT_EQ(std::memcmp(c.infoW.cid, c.info.cid, sizeof(TUID)), 0);
        for (int32 cardinality : {c.info.cardinality, c.info2.cardinality, c.infoW.cardinality})
            EXPECT_EQ(cardinality, e.cardinality);
        for (const char* category : {c.info.category, c.info2.category, c.infoW.category})
            EXPECT_STREQ(category, e.category);
        EXPECT_STREQ(c.info.name, e.name);
        EXPECT_STREQ(c.info2.name, e.name);
        EXPECT_EQ(utf8(c.infoW.name, PClassInfo::kNameSize), e.name);
        EXPECT_EQ(c.info2.classFlags, e.flags);
        EXPECT_EQ(c.infoW.classFlags, e.flags);
        EXPECT_STREQ(c.info2.subCategories, e.subCategories);
        EXPECT_STREQ(c.infoW.subCategories, e.subCategories);
        EXPECT_STREQ(c.info2.vendor, e.vendor);
        EXPECT_EQ(utf8(c.infoW.vendor, PClassInfoW::kVendorSize), e.vendor);
        EXPECT_STREQ(c.info2.version, e.version);
        EXPECT_EQ(utf8(c.infoW.version, PClassInfoW::kVersionSize), e.version);
        EXPECT_STREQ(c.info2.sdkVersion, e.sdkVersion);
        EXPECT_EQ(utf8(c.infoW.sdkVersion, PClassInfoW::kVersionSize), e.sdkVersion);
    }

    // The indices -1 and count lie just outside the valid range; with four classes, index 4 is the
    // first invalid one.
    PClassInfo info1;
    PClassInfo2 info2;
    PClassInfoW infoW;
    const int32 count = static_cast<int32>(std::size(expected));
    for (int32 index : {-1, count})
    {
        EXPECT_EQ(bundle->factory()->getClassInfo(index, &info1), kInvalidArgument);
        EXPECT_EQ(bundle->factory2()->getClassInfo2(index, &info2), kInvalidArgument);
        EXPECT_EQ(bundle->factory3()->getClassInfoUnicode(index, &infoW), kInvalidArgument);
    }
    // A null output pointer is refused rather than written through.
    EXPECT_EQ(bundle->factory()->getClassInfo(0, nullptr), kInvalidArgument);
    EXPECT_EQ(bundle->factory()->getFactoryInfo(nullptr), kInvalidArgument);

    // The module keeps one factory: GetPluginFactory hands it out again with one more reference.
    auto getFactory = reinterpret_cast<GetFactoryFunction>(bundle->symbol("GetPluginFactory"));
    // This returns the same object the bundle already holds, with one more reference, so it is
    // released again to keep the count balanced.
    IPluginFactory* again = getFactory();
    EXPECT_EQ(again, bundle->factory());
    EXPECT_EQ(again->countClasses(), count);
    again->release();
}

TEST(Factory, CreateInstanceAnswersOnlyKnownClassesAndInterfaces)
{
    auto bundle = openFixture();
    ASSERT_TRUE(bundle);
    // An id the factory never registered.
    const FUID unknownId(1, 2, 3, 4);
    struct Case
    {
        const char* what;
        FUID cid;
        FUID iid;
        tresult result;
    };
    const Case cases[] = {
        {"processor as IComponent", Fixture::processorId, IComponent::iid, kResultOk},
        {"processor as IAudioProcessor", Fixture::processorId, IAudioProcessor::iid, kResultOk},
        {"processor as IProcessContextRequirements", Fixture::processorId, IProcessContextRequirements::iid,
         kResultOk},
        {"processor as FUnknown", Fixture::processorId, FUnknown::iid, kResultOk},
        {"processor as IEditController", Fixture::processorId, IEditController::iid, kNoInterface},
        {"controller as IEditController", Fixture::controllerId, IEditController::iid, kResultOk},
        {"controller as IAudioProcessor", Fixture::controllerId, IAudioProcessor::iid, kNoInterface},
        {"unknown class", unknownId, IComponent::iid, kNoInterface},
        {"create function throws", Fixture::throwingId, FUnknown::iid, kInternalError},
        {"create function returns null", Fixture::nullId, FUnknown::iid, kOutOfMemory},
    };
    for (const Case& c : cases)
    {
        // A non-null sentinel proves that a failing call writes nullptr, rather than leaving the
        // output untouched.
        void* obj = reinterpret_cast<void*>(1);
        EXPECT_EQ(bundle->createInstance(c.cid.toTUID(), c.iid.toTUID(), &obj), c.result) << c.what;
        if (c.result == kResultOk)
        {
            ASSERT_NE(obj, nullptr) << c.what;
            // The caller holds the only reference.
            EXPECT_EQ(static_cast<FUnknown*>(obj)->release(), 0u) << c.what;
        }
        else
            EXPECT_EQ(obj, nullptr) << c.what;
    }
    // Without somewhere to put the object, the call is refused before anything is created.
    EXPECT_EQ(bundle->createInstance(Fixture::processorId.toTUID(), IComponent::iid.toTUID(), nullptr),
              kInvalidArgument);
    // The sentinel is reset so this check does not inherit the null written by an earlier case.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(bundle->factory()->createInstance(nullptr, IComponent::iid.toTUID(), &obj), kInvalidArgument);
    EXPECT_EQ(obj, nullptr);
}

} // namespace
