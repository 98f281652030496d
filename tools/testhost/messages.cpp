/*
 * Turns VST 3 messages into plain Message data and records them. RecordingAttributeList mirrors
 * every value set into a typed map and also passes it to the SDK list. RecordingMessage uses that
 * list, so its snapshot can copy the attributes back out. TestHostApplication hands these classes
 * to the plug-in, so messages the plug-in creates can be recorded too. ConnectionProxy::notify
 * logs each message with MessageLog::begin, passes it on, then stores the receiver's result with
 * end(), which wakes the waiters.
 */
#include "testhost/messages.h"

#include "vst3/utf.h"

#include "base/source/fstring.h"

#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace Tandrel::TestHost
{

namespace
{

// This returns nothing both when the name is absent and when it holds another type. For example,
// after setFloat("Status", 2.0), getInt("Status") is empty.
template <typename T> std::optional<T> typed(const Message& m, const std::string& name)
{
    auto it = m.attributes.find(name);
    if (it == m.attributes.end())
        return std::nullopt;
    if (const T* value = std::get_if<T>(&it->second))
        return *value;
    return std::nullopt;
}

} // namespace

std::optional<int64> Message::getInt(const std::string& name) const
{
    return typed<int64>(*this, name);
}
std::optional<double> Message::getFloat(const std::string& name) const
{
    return typed<double>(*this, name);
}
std::optional<String16> Message::getString(const std::string& name) const
{
    return typed<String16>(*this, name);
}
std::optional<Bytes> Message::getBinary(const std::string& name) const
{
    return typed<Bytes>(*this, name);
}

std::optional<std::string> Message::getStringUtf8(const std::string& name) const
{
    auto text = getString(name);
    if (!text)
        return std::nullopt;
    return Utf::toUtf8(*text);
}

// The setters overwrite any earlier value of the same name, whatever its type.
Message& Message::setInt(const std::string& name, int64 value)
{
    attributes[name] = value;
    return *this;
}

Message& Message::setFloat(const std::string& name, double value)
{
    attributes[name] = value;
    return *this;
}

// The value is stored as UTF-16, the same form that getString returns and that
// RecordingAttributeList records.
Message& Message::setString(const std::string& name, const std::string& utf8)
{
    attributes[name] = Utf::toUtf16(utf8);
    return *this;
}

Message& Message::setString16(const std::string& name, const String16& value)
{
    attributes[name] = value;
    return *this;
}

Message& Message::setBinary(const std::string& name, const Bytes& value)
{
    attributes[name] = value;
    return *this;
}

tresult PLUGIN_API RecordingAttributeList::setInt(AttrID aid, int64 value)
{
    // A null ID is rejected before it could become a std::string key, which would be undefined.
    // The typed copy is stored even when the base call then fails.
    if (!aid)
        return kInvalidArgument;
    typed[aid] = value;
    return HostAttributeList::setInt(aid, value);
}

tresult PLUGIN_API RecordingAttributeList::setFloat(AttrID aid, double value)
{
    if (!aid)
        return kInvalidArgument;
    typed[aid] = value;
    return HostAttributeList::setFloat(aid, value);
}

tresult PLUGIN_API RecordingAttributeList::setString(AttrID aid, const TChar* string)
{
    // A null string is rejected because String16 cannot be built from a null pointer.
    if (!aid || !string)
        return kInvalidArgument;
    typed[aid] = String16(string);
    return HostAttributeList::setString(aid, string);
}

tresult PLUGIN_API RecordingAttributeList::setBinary(AttrID aid, const void* data, uint32 sizeInBytes)
{
    // Null data is accepted only with size 0, which records an empty Bytes.
    if (!aid || (!data && sizeInBytes > 0))
        return kInvalidArgument;
    const auto* bytes = static_cast<const uint8_t*>(data);
    typed[aid] = Bytes(bytes, bytes + sizeInBytes);
    return HostAttributeList::setBinary(aid, data, sizeInBytes);
}

RecordingMessage::RecordingMessage()
{
    // Installing a RecordingAttributeList means every attribute set through this message is
    // recorded, and snapshot() relies on this type for its cast.
    attributeList = new RecordingAttributeList;
}

Message RecordingMessage::snapshot()
{
    Message out;
    // A message without an ID gives an empty id.
    if (messageId)
        out.id = messageId;
    out.attributes = static_cast<RecordingAttributeList*>(attributeList)->values();
    return out;
}

Message snapshotOf(IMessage* message)
{
    if (!message)
        return {};
    // Only this class's messages carry recorded attributes. For any other IMessage just the ID can
    // be read, and a null message gives an empty Message.
    if (auto* ours = dynamic_cast<RecordingMessage*>(message))
        return ours->snapshot();
    Message out;
    if (const char* id = message->getMessageID())
        out.id = id;
    return out;
}

IPtr<IMessage> makeMessage(const Message& message)
{
    // owned() adopts the reference that new created, so the returned pointer holds the only one.
    IPtr<IMessage> out = owned(static_cast<IMessage*>(new RecordingMessage));
    out->setMessageID(message.id.c_str());
    IAttributeList* list = out->getAttributes();
    // Values are set through the IAttributeList interface, so the recording list's overrides run
    // and a snapshot of the result gives back the same attributes.
    for (const auto& [name, value] : message.attributes)
    {
        if (const auto* i = std::get_if<int64>(&value))
            list->setInt(name.c_str(), *i);
        else if (const auto* f = std::get_if<double>(&value))
            list->setFloat(name.c_str(), *f);
        else if (const auto* s = std::get_if<String16>(&value))
            list->setString(name.c_str(), s->c_str());
        else if (const auto* b = std::get_if<Bytes>(&value))
            list->setBinary(name.c_str(), b->data(), static_cast<uint32>(b->size()));
    }
    return out;
}

tresult PLUGIN_API TestHostApplication::getName(String128 name)
{
    Utf::toUtf16("Tandrel Test Host", name, 128);
    return kResultTrue;
}

tresult PLUGIN_API TestHostApplication::createInstance(TUID cid, TUID _iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    const FUID classId = FUID::fromTUID(cid);
    const FUID interfaceId = FUID::fromTUID(_iid);
    // The class ID and interface ID must both equal the interface's own ID. Only these messages
    // are counted in created.
    if (classId == IMessage::iid && interfaceId == IMessage::iid)
    {
        *obj = static_cast<IMessage*>(new RecordingMessage);
        ++created;
        return kResultTrue;
    }
    if (classId == IAttributeList::iid && interfaceId == IAttributeList::iid)
    {
        *obj = static_cast<IAttributeList*>(new RecordingAttributeList);
        return kResultTrue;
    }
    // Every other request goes to the SDK host application.
    return HostApplication::createInstance(cid, _iid, obj);
}

tresult PLUGIN_API TestHostApplication::queryInterface(const TUID _iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    {
        // Registered interfaces are checked before the base ones, and the first matching entry
        // wins. The reply comes from the registered object's own queryInterface, so its reference
        // counting applies.
        std::lock_guard lock(mutex);
        for (auto& [id, object] : extra)
            if (FUnknownPrivate::iidEqual(_iid, id.toTUID()))
                return object->queryInterface(_iid, obj);
    }
    return HostApplication::queryInterface(_iid, obj);
}

void TestHostApplication::addInterface(const FUID& interfaceId, FUnknown* object)
{
    std::lock_guard lock(mutex);
    // IPtr takes its own reference here, so the caller keeps its own reference and may release it.
    extra.emplace_back(interfaceId, IPtr<FUnknown>(object));
}

const char* toString(Direction direction)
{
    switch (direction)
    {
    case Direction::ComponentToController:
        return "component -> controller";
    case Direction::ControllerToComponent:
        return "controller -> component";
    case Direction::HostToComponent:
        return "host -> component";
    case Direction::HostToController:
        return "host -> controller";
    }
    // Values outside the enum give "?".
    return "?";
}

std::vector<RecordedMessage> MessageLog::all() const
{
    std::lock_guard lock(mutex);
    // This returns a copy made under the lock, so callers read it without blocking the recorders.
    return entries;
}

std::vector<RecordedMessage> MessageLog::withId(const std::string& id) const
{
    std::lock_guard lock(mutex);
    std::vector<RecordedMessage> out;
    for (const auto& e : entries)
        if (e.message.id == id)
            out.push_back(e);
    return out;
}

size_t MessageLog::size() const
{
    std::lock_guard lock(mutex);
    return entries.size();
}

void MessageLog::clear()
{
    std::lock_guard lock(mutex);
    // cleared accumulates, so begin() keeps counting on. For example, after 5 entries are cleared,
    // the next begin() returns 5 + 1 - 1 = 5.
    cleared += entries.size();
    entries.clear();
}

std::optional<RecordedMessage> MessageLog::waitFor(Direction direction, const std::string& id,
                                                   std::chrono::milliseconds timeout, size_t from) const
{
    return waitFor([&](const RecordedMessage& m) { return m.direction == direction && m.message.id == id; },
                   timeout, from);
}

std::optional<RecordedMessage> MessageLog::waitFor(const Predicate& predicate,
                                                   std::chrono::milliseconds timeout, size_t from) const
{
    std::unique_lock lock(mutex);
    std::optional<RecordedMessage> found;
    // wait_for checks the condition before it first sleeps and again on each wake. The predicate
    // runs with the mutex held, so it must not call back into this log. Entries whose result is
    // still empty are skipped.
    changed.wait_for(lock, timeout,
                     [&]
                     {
                         for (size_t i = from; i < entries.size(); ++i)
                             if (entries[i].result && predicate(entries[i]))
                             {
                                 found = entries[i];
                                 return true;
                             }
                         return false;
                     });
    return found;
}

bool MessageLog::waitForCount(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex);
    // This counts delivered entries of every direction that are still held. Entries dropped by
    // clear() no longer count.
    return changed.wait_for(lock, timeout,
                            [&]
                            {
                                size_t delivered = 0;
                                for (const auto& e : entries)
                                    delivered += e.result ? 1 : 0;
                                return delivered >= count;
                            });
}

size_t MessageLog::begin(Direction direction, Message message)
{
    std::lock_guard lock(mutex);
    // The result starts empty, so waiters ignore the entry until end() stores the receiver's
    // result.
    entries.push_back({direction, std::move(message), std::nullopt});
    return cleared + entries.size() - 1;
}

void MessageLog::end(size_t index, tresult result)
{
    {
        std::lock_guard lock(mutex);
        // The index is converted back to a position in entries. The index of an entry removed by
        // clear() is ignored.
        if (index >= cleared && index - cleared < entries.size())
            entries[index - cleared].result = result;
    }
    // The waiters are notified after the lock is released, so a woken waiter can take the mutex at
    // once.
    changed.notify_all();
}

ConnectionProxy::ConnectionProxy(IConnectionPoint* destination_, Direction direction_,
                                 std::shared_ptr<MessageLog> log_)
    : destination(destination_), direction(direction_), log(std::move(log_))
{
}

ConnectionProxy::~ConnectionProxy() = default;

void ConnectionProxy::detach()
{
    // old is declared before the lock, so the lock_guard is destroyed first and the peer's
    // reference is released after unlocking. A delivery in progress keeps its own copy of the
    // pointer.
    IPtr<IConnectionPoint> old;
    std::lock_guard lock(mutex);
    old = std::move(destination);
}

tresult PLUGIN_API ConnectionProxy::connect(IConnectionPoint* other)
{
    // Any non-null peer is accepted but not stored, because the destination is fixed at
    // construction.
    return other ? kResultOk : kInvalidArgument;
}

tresult PLUGIN_API ConnectionProxy::disconnect(IConnectionPoint* other)
{
    return other ? kResultOk : kInvalidArgument;
}

tresult PLUGIN_API ConnectionProxy::notify(IMessage* message)
{
    if (!message)
        return kInvalidArgument;
    // The message is recorded before it is passed on, so the log keeps sending order even when the
    // receiver sends messages while it handles this one.
    const size_t index = log->begin(direction, snapshotOf(message));
    IPtr<IConnectionPoint> target;
    {
        std::lock_guard lock(mutex);
        // The target is copied under the lock and called outside it, so detach() can run during a
        // delivery.
        target = destination;
    }
    // After detach(), messages are still logged and answered with kResultFalse.
    const tresult result = target ? target->notify(message) : kResultFalse;
    log->end(index, result);
    return result;
}

tresult PLUGIN_API ConnectionProxy::queryInterface(const TUID _iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(_iid, FUnknown::iid) ||
        FUnknownPrivate::iidEqual(_iid, IConnectionPoint::iid))
    {
        // The reference is counted for the caller, as queryInterface requires.
        addRef();
        *obj = static_cast<IConnectionPoint*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API ConnectionProxy::addRef()
{
    // Relaxed ordering is enough for an increment. The count starts at 1 for the creator.
    return refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32 PLUGIN_API ConnectionProxy::release()
{
    // acq_rel makes every holder's writes visible to the thread that deletes the object.
    const uint32 left = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

} // namespace Tandrel::TestHost
