/*
 * Stands in for the peer a component sends messages to. Each notify appends the message ID, plus
 * whichever of the Key, Scale and Value integer attributes it carries, to sent in arrival order,
 * so a test can inspect or clear that list afterwards.
 */
#pragma once
// An IConnectionPoint that records what a component sends to its peer.

#include "pluginterfaces/vst/ivstmessage.h"

#include <map>
#include <string>
#include <vector>

namespace TestSupport {

using namespace Steinberg;
using namespace Steinberg::Vst;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class RecordingPeer : public IConnectionPoint
{
public:
    struct Sent
    {
        std::string id;
        std::map<std::string, int64> ints;
    };
    std::vector<Sent> sent;

    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage* message) override
    {
        Sent s{message->getMessageID(), {}};
        for (const char* name : {"Key", "Scale", "Value"})
        {
            int64 v = 0;
            // An attribute that getInt does not return kResultOk for is left out of ints rather
            // than stored as 0, so a missing attribute can be told apart from a zero one.
            if (message->getAttributes()->getInt(name, v) == kResultOk)
                s.ints[name] = v;
        }
        sent.push_back(s);
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface(const TUID askedIid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(askedIid, IConnectionPoint::iid) ||
            FUnknownPrivate::iidEqual(askedIid, FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // Both counts always return 1 and nothing is ever deleted, so the peer lives exactly as long
    // as its owner's scope.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};
#pragma GCC diagnostic pop

} // namespace TestSupport
