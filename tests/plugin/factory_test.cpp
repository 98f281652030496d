// The module's factory and class records, as a host reads them.

#include "plugin_fixture.h"

#include "factory/version.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"

#include <cstring>

using namespace PluginTest;
using namespace Steinberg;

namespace {
// The processor's class ID as raw bytes; it is compared with memcmp against both the ASCII and the
// wide class record, so the bytes must match in this order.
const uint8_t kProcessorBytes[16] = {0x11, 0xF4, 0x8E, 0x68, 0x0E, 0x04, 0x57, 0xA5,
                                     0x94, 0x15, 0x55, 0xC8, 0x3E, 0xE1, 0x46, 0x90};
// The controller's class ID, checked both in the factory's records and in what the processor
// reports from getControllerClassId.
const uint8_t kControllerBytes[16] = {0x4C, 0xE1, 0xEA, 0x2D, 0x6D, 0x45, 0x57, 0x9B,
                                      0x9B, 0x51, 0x98, 0x7E, 0xA2, 0x51, 0xB7, 0x8A};
} // namespace

TEST(Factory, RecordsAndClassesAsHostsSeeThem)
{
    std::string error;
    auto bundle = openBundle(&error);
    ASSERT_TRUE(bundle) << error;

    PFactoryInfo info{};
    ASSERT_EQ(bundle->factoryInfo(info), kResultOk);
    EXPECT_STREQ(info.vendor, "Tandrel Music, Inc.");
    EXPECT_STREQ(info.email, "mailto:");
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);

    auto classes = bundle->classes();
    // ASSERT rather than EXPECT: the loop below indexes classes[0] and classes[1] without a bounds
    // check.
    ASSERT_EQ(classes.size(), 2u);
    struct Expected
    {
        const uint8_t* cid;
        const char* category;
        const char* name;
        // Class flags as the raw number in PClassInfo2; the controller is expected to carry none.
        uint32 flags;
        const char* subCategories;
    } expected[] = {
        {kProcessorBytes, "Audio Module Class", "Tandrel Bridge", 1, "Instrument|Synth"},
        {kControllerBytes, "Component Controller Class", "Tandrel BridgeController", 0, ""},
    };
    // Order matters: the factory must list the processor at index 0 and the controller at index 1.
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(expected[i].name);
        const auto& c = classes[i];
        EXPECT_EQ(std::memcmp(c.info.cid, expected[i].cid, 16), 0);
        EXPECT_EQ(c.info.cardinality, PClassInfo::kManyInstances);
        EXPECT_STREQ(c.info.category, expected[i].category);
        EXPECT_STREQ(c.info.name, expected[i].name);
        // An ASSERT inside the loop ends the whole test, so a missing PClassInfo2 leaves the
        // second class unchecked.
        ASSERT_TRUE(c.hasInfo2);
        EXPECT_EQ(c.info2.classFlags, expected[i].flags);
        EXPECT_STREQ(c.info2.subCategories, expected[i].subCategories);
        EXPECT_STREQ(c.info2.vendor, "");
        EXPECT_STREQ(c.info2.version, TANDREL_VERSION);
        EXPECT_STREQ(c.info2.sdkVersion, "VST 3.7.12");
        ASSERT_TRUE(c.hasInfoW);
        EXPECT_EQ(std::memcmp(c.infoW.cid, expected[i].cid, 16), 0);
    }

    // A second GetPluginFactory hands out the same factory and registers nothing again.
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(bundle->symbol("GetPluginFactory"));
    ASSERT_NE(getFactory, nullptr);
    IPluginFactory* again = getFactory();
    // Pointer equality shows the factory is shared, and the reference this call took is released
    // just below.
    EXPECT_EQ(again, bundle->factory());
    EXPECT_EQ(again->countClasses(), 2);
    again->release();

    // The processor names the registered controller, byte for byte.
    auto component = bundle->create<Vst::IComponent>(classes[0].info.cid);
    ASSERT_TRUE(component);
    TUID controllerId{};
    ASSERT_EQ(component->getControllerClassId(controllerId), kResultOk);
    EXPECT_EQ(std::memcmp(controllerId, kControllerBytes, 16), 0);
    // Gives up this test's hold on the component before the bundle is closed.
    component = nullptr;

    // Only the entry points leave the module.
    EXPECT_NE(bundle->symbol("ModuleEntry"), nullptr);
    EXPECT_NE(bundle->symbol("ModuleExit"), nullptr);
    // A mangled C++ constructor of the processor class must not resolve: internal symbols stay
    // hidden and only the entry points are exported.
    EXPECT_EQ(bundle->symbol("_ZN9Steinberg3Vst22TandrelBridgeProcessorC1Ev"), nullptr);
    EXPECT_TRUE(bundle->close());
}
