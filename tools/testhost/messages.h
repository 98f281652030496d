#pragma once
// The test host's side of VST 3 messaging: a host application whose messages remember their
// attributes, and a recording proxy that sits between two connected components and logs every
// message that passes (ID, attributes, direction, the receiver's result).

#include "public.sdk/source/vst/hosting/hostclasses.h"

#include "pluginterfaces/vst/ivstmessage.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Tandrel::TestHost
{

using String16 = std::basic_string<Steinberg::char16>;
using Bytes = std::vector<uint8_t>;

// One attribute value, in the type it was set with.
using AttributeValue = std::variant<Steinberg::int64, double, String16, Bytes>;

// A message as plain data: what was recorded, or what a test wants to send.
struct Message
{
    std::string id;
    std::map<std::string, AttributeValue> attributes;

    // Typed look-ups: empty when the attribute is absent or of another type.
    std::optional<Steinberg::int64> getInt(const std::string& name) const;
    std::optional<double> getFloat(const std::string& name) const;
    std::optional<String16> getString(const std::string& name) const;
    std::optional<std::string> getStringUtf8(const std::string& name) const;
    std::optional<Bytes> getBinary(const std::string& name) const;

    Message& setInt(const std::string& name, Steinberg::int64 value);
    Message& setFloat(const std::string& name, double value);
    Message& setString(const std::string& name, const std::string& utf8);
    Message& setString16(const std::string& name, const String16& value);
    Message& setBinary(const std::string& name, const Bytes& value);
};

// An attribute list that also keeps a typed copy of every value set, for the recorder.
// Thread: one thread at a time (like any message).
class RecordingAttributeList : public Steinberg::Vst::HostAttributeList
{
public:
    Steinberg::tresult PLUGIN_API setInt(AttrID aid, Steinberg::int64 value) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setFloat(AttrID aid, double value) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setString(AttrID aid, const Steinberg::Vst::TChar* string) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setBinary(AttrID aid, const void* data,
                                            Steinberg::uint32 sizeInBytes) SMTG_OVERRIDE;

    const std::map<std::string, AttributeValue>& values() const { return typed; }

private:
    std::map<std::string, AttributeValue> typed;
};

// A host message whose attribute list is a RecordingAttributeList.
class RecordingMessage : public Steinberg::Vst::HostMessage
{
public:
    RecordingMessage();
    Message snapshot();
};

// Plain data of any IMessage: the full snapshot for our own messages, the ID alone otherwise.
Message snapshotOf(Steinberg::Vst::IMessage* message);

// Builds a host message (a RecordingMessage) holding `message`. Realtime-safe: no.
Steinberg::IPtr<Steinberg::Vst::IMessage> makeMessage(const Message& message);

// The host context given to components and factory: creates RecordingMessage and
// RecordingAttributeList objects, names itself "Tandrel Test Host", and answers extra interfaces
// that a test registers (e.g. a Linux::IRunLoop for an editor). Owned by its creator; addRef and
// release do not delete it.
class TestHostApplication : public Steinberg::Vst::HostApplication
{
public:
    Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::TUID cid, Steinberg::TUID _iid,
                                                 void** obj) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID _iid, void** obj) SMTG_OVERRIDE;

    // Answers `interfaceId` with `object` from now on (the host keeps a reference).
    // Thread: the test's thread, before the plug-in asks. Realtime-safe: no.
    void addInterface(const Steinberg::FUID& interfaceId, Steinberg::FUnknown* object);

    // Messages created so far. Thread-safe: yes.
    int messagesCreated() const { return created.load(); }

private:
    std::mutex mutex;
    std::vector<std::pair<Steinberg::FUID, Steinberg::IPtr<Steinberg::FUnknown>>> extra;
    std::atomic<int> created{0};
};

enum class Direction
{
    ComponentToController,
    ControllerToComponent,
    HostToComponent,
    HostToController,
};
const char* toString(Direction direction);

struct RecordedMessage
{
    Direction direction;
    Message message;
    // The receiver's notify result; empty while the receiver is still handling it.
    std::optional<Steinberg::tresult> result;
};

// Every message between the components in sending order. Messages may arrive on any thread
// (the processor sends from its own threads); all members are thread-safe.
class MessageLog
{
public:
    using Predicate = std::function<bool(const RecordedMessage&)>;

    // Copies of the entries, in sending order.
    std::vector<RecordedMessage> all() const;
    std::vector<RecordedMessage> withId(const std::string& id) const;
    size_t size() const;
    void clear();

    // Waits until a delivered message (one whose notify returned) from `direction` with `id`
    // exists among the entries from index `from` on; returns the first such entry, or nothing
    // after `timeout`. Realtime-safe: no (blocks).
    std::optional<RecordedMessage> waitFor(Direction direction, const std::string& id,
                                           std::chrono::milliseconds timeout, size_t from = 0) const;
    // Waits until a delivered entry matching `predicate` exists from index `from` on.
    std::optional<RecordedMessage> waitFor(const Predicate& predicate, std::chrono::milliseconds timeout,
                                           size_t from = 0) const;
    // Waits until at least `count` messages were delivered.
    bool waitForCount(size_t count, std::chrono::milliseconds timeout) const;

    // Recording side: begin() adds an entry and returns its index; end() stores the result.
    size_t begin(Direction direction, Message message);
    void end(size_t index, Steinberg::tresult result);

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<RecordedMessage> entries;
    size_t cleared = 0; // entries dropped by clear(); indexes from begin() stay valid
};

// Stands in for a component's peer: each notify is recorded in the log and passed on to the
// real peer. Connect/disconnect calls from the component are accepted. Heap-allocated and
// reference counted.
// The SDK's interfaces have no virtual destructors by design: objects die through release().
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class ConnectionProxy : public Steinberg::Vst::IConnectionPoint
{
public:
    ConnectionProxy(Steinberg::Vst::IConnectionPoint* destination, Direction direction,
                    std::shared_ptr<MessageLog> log);
    virtual ~ConnectionProxy();

    // Stops passing messages on (they are still recorded, with result kResultFalse).
    // Thread-safe: yes; waits for no delivery in progress.
    void detach();

    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) SMTG_OVERRIDE;
    // Thread: any. Records, then calls the destination's notify outside any lock.
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) SMTG_OVERRIDE;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID _iid, void** obj) SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API addRef() SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API release() SMTG_OVERRIDE;

private:
    std::atomic<Steinberg::uint32> refCount{1};
    std::mutex mutex;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> destination;
    Direction direction;
    std::shared_ptr<MessageLog> log;
};
#pragma GCC diagnostic pop

} // namespace Tandrel::TestHost
