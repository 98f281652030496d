/*
 * Edit-controller side of the plug-in: it holds the bypass parameter and a stored UTF-16 text
 * block for the host, folds the processor's notifications into atomic or lock-guarded status
 * fields, and drives the editor's views from them. notify() updates that state directly, then
 * hands view work to post(), which queues it on the task queue set in initialize and drops it once
 * the alive token has expired. bindView and viewRemoved keep raw pointers to the tagged views in
 * step with the editor's lifetime, and editorAttached paints the current state once they are
 * bound. User edits go back to the processor as IMessage commands through sendCommand.
 */
#include "controller/controller.h"

#if TANDREL_HAS_EDITOR
#include "editor/editor.h"
#endif

#include "bridge/log.h"
#include "factory/ids.h"
#include "factory/version.h"
#include "vst3/utf.h"

#include "base/source/fstreamer.h"
#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <cstdio>
#include <cstring>

namespace Steinberg::Vst {

namespace {
// Control tags compared with getTag() in bindView and handleControlEndEdit. kTagFirstTrack opens a
// run of eight track-button tags, 1020 to 1027.
constexpr int32 kTagGenerate = 1000;
constexpr int32 kTagSkipNext = 1001;
constexpr int32 kTagSkipPrevious = 1002;
constexpr int32 kTagTitle = 1003;
constexpr int32 kTagKeyMenu = 1005;
constexpr int32 kTagScaleMenu = 1006;
constexpr int32 kTagDisconnectedButton = 1007;
constexpr int32 kTagGenerateAnimation = 1008;
constexpr int32 kTagWaitingFooterAnimation = 1009;
constexpr int32 kTagDAWMode = 1010;
constexpr int32 kTagDisconnectedLabel = 1011;
constexpr int32 kTagDisconnectedAnimation = 1012;
constexpr int32 kTagGeneratingLabel = 1013;
constexpr int32 kTagGeneratingAnimation = 1014;
constexpr int32 kTagVersion = 1015;
constexpr int32 kTagFirstTrack = 1020;

// An entry's position is the key number sent back: the menu value 3 ("D#") becomes Key 3 in the
// Generate command.
constexpr const char* kKeyNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

#if TANDREL_HAS_EDITOR
int32 controlValue(VSTGUI::CControl* control)
{
    return static_cast<int32>(control->getValue()); // truncation toward zero
}
#endif
} // namespace

TandrelBridgeController::TandrelBridgeController() = default;

TandrelBridgeController::~TandrelBridgeController()
{
    // Expiring the token first makes tasks still queued (which capture this) skip their work
    // instead of touching a dead controller.
    alive.reset();
}

FUnknown* TandrelBridgeController::createInstance(void*)
{
    // The cast picks the IEditController base, so the returned FUnknown pointer is unambiguous
    // under multiple inheritance.
    return static_cast<IEditController*>(new TandrelBridgeController());
}

tresult PLUGIN_API TandrelBridgeController::queryInterface(const TUID iid, void** obj)
{
    // The unit stays private: hosts never see the unit-information interface.
    if (FUnknownPrivate::iidEqual(iid, IUnitInfo::iid))
    {
        *obj = nullptr;
        return kNoInterface;
    }
    return EditControllerEx1::queryInterface(iid, obj);
}

tresult PLUGIN_API TandrelBridgeController::initialize(FUnknown* context)
{
    tresult result = EditControllerEx1::initialize(context);
    if (result != kResultOk)
        return result;

    addUnit(new Unit(STR16("Unit1"), 1, kRootUnitId, kNoProgramListId));
    // Step count 1 makes bypass a two-state switch with default off; it sits in the root unit, not
    // in unit 1.
    parameters.addParameter(STR16("Bypass"), nullptr, 1, 0.0,
                            ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass, kBypassParamId, kRootUnitId,
                            nullptr);

    // Until this runs, currentQueue() is empty and post() silently drops every task.
    setCurrentQueue(std::make_shared<MainThreadTaskQueue>());

    // Starting values matter because the handlers below act only on change: trackIndex -1 lights
    // no button, so any first real index triggers an update.
    serverStatus = static_cast<ServerStatus>(0);
    generationStatus = Tandrel::Idle;
    setLastText({});
    trackIndex = -1;
    dawModeEnabled = false;
    return kResultOk;
}

tresult PLUGIN_API TandrelBridgeController::terminate()
{
    return EditControllerEx1::terminate();
}

tresult PLUGIN_API TandrelBridgeController::setComponentState(IBStream* state)
{
    if (!state)
        return kResultFalse;
    IBStreamer streamer(state, kLittleEndian);
    int32 flag = 0;
    // Only the first int32 of the processor's state is read, as the bypass flag; any non-zero
    // value means bypassed, and later bytes are ignored.
    if (!streamer.readInt32(flag))
        return kResultFalse;
    setParamNormalized(kBypassParamId, flag != 0 ? 1.0 : 0.0);
    return kResultOk;
}

tresult PLUGIN_API TandrelBridgeController::setState(IBStream* state)
{
    if (!state)
        return kResultFalse;
    IBStreamer streamer(state, kLittleEndian);
    int8 marker = 0;
    if (!streamer.readInt8(marker))
        return kResultFalse;
    // Read into a copy: a stream that ends early is rejected and leaves the stored text as it was.
    auto text = storedText;
    constexpr TSize kBytes = sizeof(text);
    if (streamer.readRaw(text.data(), kBytes) != kBytes)
        return kResultFalse;
    // A non-zero marker means the units were written in the other byte order; each one is swapped,
    // for example 0x4100 becomes 0x0041.
    if (marker != 0)
    {
        for (auto& unit : text)
            unit = static_cast<char16>(((unit & 0xFF) << 8) | ((unit >> 8) & 0xFF));
    }
    storedText = text;
    return kResultOk;
}

tresult PLUGIN_API TandrelBridgeController::getState(IBStream* state)
{
    if (!state)
        return kResultFalse;
    IBStreamer streamer(state, kLittleEndian);
    constexpr TSize kBytes = sizeof(storedText);
    // Marker 0 tells setState not to swap; the whole storedText then follows as raw bytes.
    if (!streamer.writeInt8(0))
        return kResultFalse;
    if (streamer.writeRaw(storedText.data(), kBytes) != kBytes)
        return kResultFalse;
    return kResultOk;
}

tresult PLUGIN_API TandrelBridgeController::getParamStringByValue(ParamID tag, ParamValue valueNormalized,
                                                                  String128 string)
{
    // Forwarded unchanged to the base class, as are the two overrides below.
    return EditControllerEx1::getParamStringByValue(tag, valueNormalized, string);
}

tresult PLUGIN_API TandrelBridgeController::getParamValueByString(ParamID tag, TChar* string,
                                                                  ParamValue& valueNormalized)
{
    return EditControllerEx1::getParamValueByString(tag, string, valueNormalized);
}

tresult PLUGIN_API TandrelBridgeController::setParamNormalized(ParamID tag, ParamValue value)
{
    return EditControllerEx1::setParamNormalized(tag, value);
}

// ---------------------------------------------------------------------------------------------
// Messages from the processor

template <class F> void TandrelBridgeController::post(F&& task)
{
    auto queue = currentQueue();
    // No queue means no task runs; it is dropped, not deferred.
    if (!queue)
        return;
    // The weak token, not the captured this, decides whether the task may run.
    queue->post([token = std::weak_ptr<int>(alive), task = std::forward<F>(task)]() {
        // Controllers are destroyed on the thread that drains, so a live token stays live here.
        if (!token.expired())
            task();
    });
}

tresult PLUGIN_API TandrelBridgeController::notify(IMessage* message)
{
    if (!message)
        return kInvalidArgument;
    const char* id = message->getMessageID();
    if (!id)
        return kResultFalse;
    IAttributeList* attributes = message->getAttributes();
    // Returns false when the attribute list or the attribute is missing; the handlers then leave
    // state untouched but still report kResultOk.
    auto readInt = [&](const char* name, int64& value) {
        return attributes && attributes->getInt(name, value) == kResultOk;
    };
    auto is = [&](const char* name) { return std::strcmp(id, name) == 0; };

    if (is("TextMessage"))
    {
        TChar buffer[256] = {0};
        // getString takes a size in bytes: sizeof(buffer) is 512 bytes, or 256 units. Forcing the
        // last unit to zero bounds an unterminated string.
        if (!attributes || attributes->getString("Text", buffer, sizeof(buffer)) != kResultOk)
            return kResultFalse;
        buffer[255] = 0;
        // Our own conversion: unpaired surrogates become U+FFFD instead of an exception.
        const std::string utf8 =
            Tandrel::Utf::toUtf8(Tandrel::Utf::StringView16(buffer, Tandrel::Utf::length16(buffer, 256)));
        setLastText(utf8);
        // receiveText stores the text and posts the title update.
        return receiveText(utf8.c_str());
    }

    int64 value = 0;
    if (is("ServerStatusChanged"))
    {
        if (readInt("Status", value))
            handleServerStatusChange(static_cast<ServerStatus>(static_cast<int32>(value)));
        return kResultOk;
    }
    if (is("TrackIndexChanged"))
    {
        if (readInt("Value", value))
            handleTrackIndexChange(static_cast<int32>(value));
        return kResultOk;
    }
    if (is("GenerationStatusChanged"))
    {
        if (readInt("Value", value))
            handleGenerationStatusChange(static_cast<Tandrel::GenerationStatus>(static_cast<int32>(value)));
        return kResultOk;
    }
    if (is("KeyChanged") || is("ScaleChanged"))
    {
#if TANDREL_HAS_EDITOR
        if (readInt("Value", value))
        {
            const bool key = is("KeyChanged");
            // The index is converted to float because the option menu's value is the selected
            // entry number.
            const float index = static_cast<float>(static_cast<int32>(value));
            post([this, key, index] {
                // The menu pointer is read when the task runs, so a menu removed since notify is
                // seen as null and skipped.
                if (auto* menu = key ? keyMenu : scaleMenu)
                {
                    menu->setValue(index);
                    menu->invalid();
                }
            });
        }
#endif
        return kResultOk;
    }
    if (is("DAWModeChanged"))
    {
        if (readInt("Value", value))
            handleDAWModeChange(value == 1);
        return kResultOk;
    }
    if (is("KeyEnabledChanged") || is("ScaleEnabledChanged"))
    {
#if TANDREL_HAS_EDITOR
        if (readInt("Value", value))
        {
            const bool key = is("KeyEnabledChanged");
            const bool enabled = value != 0;
            post([this, key, enabled] {
                if (auto* menu = key ? keyMenu : scaleMenu)
                {
                    menu->setMouseEnabled(enabled);
                    menu->setAlphaValue(enabled ? 1.0f : 0.5f);
                }
            });
        }
#endif
        return kResultOk;
    }
    // Unrecognised message ids report kResultFalse.
    return kResultFalse;
}

tresult TandrelBridgeController::receiveText(const char8* text)
{
    if (!text)
        return kResultOk;
    std::fprintf(stderr, "[AGainController] received: %s\n", text);
    setLastText(text);
    post([this] { updateTitleLabel(); });
    return kResultOk;
}

void TandrelBridgeController::handleServerStatusChange(ServerStatus status)
{
    Tandrel::log("Server status: " + std::to_string(static_cast<int32>(status)));
    // The log line is written for every notification; the exchange returns the previous value, so
    // a repeated status posts no view work.
    if (serverStatus.exchange(status) == status)
        return;
    post([this, status] {
        updateTitleLabel();
        updateFooters();
        updatePanels();
        updateGenerateControls();
        Tandrel::log("Update server status: " + std::to_string(static_cast<int32>(status)));
    });
}

void TandrelBridgeController::handleTrackIndexChange(int index)
{
    if (trackIndex.exchange(index) == index)
        return;
    post([this] {
        updateTrackButtons();
        // trackIndex is re-read when the task runs, so it may already be newer than the value that
        // posted it.
        Tandrel::log("Update trackIndex: " + std::to_string(trackIndex.load()));
    });
}

void TandrelBridgeController::handleGenerationStatusChange(Tandrel::GenerationStatus status)
{
    if (generationStatus.exchange(status) == status)
        return;
    post([this] {
        updateTitleLabel();
        updateTrackButtons();
        updateGenerateControls();
        updatePanels();
    });
}

void TandrelBridgeController::handleDAWModeChange(bool enabled)
{
    if (dawModeEnabled.exchange(enabled) == enabled)
        return;
    post([this] {
        updateFooters();
        updatePanels();
    });
}

void TandrelBridgeController::setLastText(std::string text)
{
    // The lock is needed because notify writes lastText while updateTitleLabel reads it from the
    // queued task.
    std::lock_guard guard(lastTextLock);
    lastText = std::move(text);
}

std::string TandrelBridgeController::getLastText() const
{
    std::lock_guard guard(lastTextLock);
    return lastText;
}

// ---------------------------------------------------------------------------------------------
// Commands

void TandrelBridgeController::sendCommand(const char* id,
                                          std::initializer_list<std::pair<const char*, int64>> attributes)
{
    // owned() adopts the reference that allocateMessage returns; a null message (no host support)
    // sends nothing.
    IPtr<IMessage> message = owned(allocateMessage());
    if (!message)
        return;
    message->setMessageID(id);
    if (IAttributeList* list = message->getAttributes())
    {
        for (const auto& [name, value] : attributes)
            list->setInt(name, value);
    }
    // The result is not checked; a send that fails is silently lost.
    sendMessage(message);
}

#if TANDREL_HAS_EDITOR
void TandrelBridgeController::handleControlEndEdit(VSTGUI::CControl* control)
{
    if (!control)
        return;
    switch (control->getTag())
    {
    case kTagGenerate:
        // Generate needs both menus bound, and takes key and scale from their current selections.
        if (keyMenu && scaleMenu)
            sendCommand("Generate", {{"Key", controlValue(keyMenu)}, {"Scale", controlValue(scaleMenu)}});
        break;
    case kTagSkipNext:
        sendCommand("SkipNext", {});
        break;
    case kTagSkipPrevious:
        sendCommand("SkipPrevious", {});
        break;
    case kTagKeyMenu:
        sendCommand("KeyOption", {{"Value", controlValue(control)}});
        break;
    case kTagScaleMenu:
        sendCommand("ScaleOption", {{"Value", controlValue(control)}});
        break;
    case kTagDAWMode:
        sendCommand("EnableDAWMode", {});
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// View updates

namespace {
enum class Footer
{
    Waiting,
    Warning,
    Error,
    Connected,
};
} // namespace

void TandrelBridgeController::updateTitleLabel()
{
    if (titleLabel)
    {
        titleLabel->setText(VSTGUI::UTF8String(getLastText()));
        titleLabel->setDirty(true);
    }
}

void TandrelBridgeController::updateFooters()
{
    const ServerStatus status = serverStatus.load();
    Footer state = Footer::Waiting;
    // Error maps to the error footer; Connected maps to the connected footer with DAW mode on and
    // to the warning footer without it; any other status maps to waiting.
    if (status == Error)
        state = Footer::Error;
    else if (status == Connected)
        state = dawModeEnabled.load() ? Footer::Connected : Footer::Warning;

    const std::pair<VSTGUI::CViewContainer*, Footer> footers[] = {
        {warningFooter, Footer::Warning},
        {connectedFooter, Footer::Connected},
        {waitingFooter, Footer::Waiting},
        {errorFooter, Footer::Error},
    };
    for (auto [footer, own] : footers)
    {
        if (!footer)
            continue;
        // Exactly one footer becomes opaque; the rest drop to alpha 0 but stay in the view tree.
        footer->setAlphaValue(state == own ? 1.0f : 0.0f);
        footer->setDirty(true);
    }
    if (waitingFooterAnimation)
    {
        if (state == Footer::Waiting)
            waitingFooterAnimation->openWindow();
        else
            waitingFooterAnimation->closeWindow();
        waitingFooterAnimation->setDirty(true);
    }
}

void TandrelBridgeController::updateTrackButtons()
{
    for (auto* button : trackButtons)
    {
        // Returns from the whole method: unless all eight buttons are bound, none is updated.
        if (!button)
            return;
    }
    // For example, index 10 lights button 2.
    const int r = trackIndex.load() % 8; // keeps the sign: -1 lights nothing
    for (int k = 0; k < 8; ++k)
    {
        trackButtons[k]->setAlphaValue(k == r ? 1.0f : 0.3f);
        trackButtons[k]->invalid();
    }
}

void TandrelBridgeController::updatePanels()
{
    if (!trackPanel || !generationPanel || !keyPanel)
        return;
    // ready needs both a connection and DAW mode; busy holds only while generating. The panels dim
    // when not ready and refuse the mouse while busy.
    const bool connected = serverStatus.load() == Connected;
    const bool ready = connected && dawModeEnabled.load();
    const Tandrel::GenerationStatus generation = generationStatus.load();
    const bool busy = generation == Tandrel::Generating;

    trackPanel->setAlphaValue(ready ? 1.0f : 0.3f);
    trackPanel->setMouseEnabled(ready && !busy);
    trackPanel->invalid();
    if (titleLabel)
    {
        // The title shows only once generation has finished in the ready state.
        titleLabel->setVisible(ready && generation == Tandrel::Generated);
        titleLabel->invalid();
    }
    if (disconnectedLabel)
    {
        disconnectedLabel->setVisible(!connected);
        disconnectedLabel->invalid();
    }
    if (disconnectedAnimation)
    {
        disconnectedAnimation->setVisible(!connected);
        if (connected)
            disconnectedAnimation->closeWindow();
        else
            disconnectedAnimation->openWindow();
        disconnectedAnimation->invalid();
    }
    if (generatingLabel)
    {
        generatingLabel->setVisible(ready && busy);
        generatingLabel->invalid();
    }
    if (generatingAnimation)
    {
        const bool shown = ready && busy;
        generatingAnimation->setVisible(shown);
        if (shown)
            generatingAnimation->openWindow();
        else
            generatingAnimation->closeWindow();
        generatingAnimation->invalid();
    }
    generationPanel->setAlphaValue(ready ? 1.0f : 0.3f);
    generationPanel->setMouseEnabled(ready && !busy);
    generationPanel->invalid();
    // The key panel's alpha follows only busy, while its mouse also needs ready, so when not ready
    // it looks active but ignores clicks.
    keyPanel->setAlphaValue(busy ? 0.3f : 1.0f);
    keyPanel->setMouseEnabled(ready && !busy);
    keyPanel->invalid();
}

void TandrelBridgeController::updateGenerateControls()
{
    const bool connected = serverStatus.load() == Connected;
    const bool busy = generationStatus.load() == Tandrel::Generating;
    if (generateButton)
    {
        generateButton->setVisible(connected);
        // The title is cleared while generating, which is when the button's animation is shown.
        generateButton->setTitle(busy ? "" : "Generate");
        generateButton->invalid();
    }
    if (disconnectedButton)
    {
        disconnectedButton->setVisible(!connected);
        disconnectedButton->invalid();
    }
    if (generateButtonAnimation)
    {
        generateButtonAnimation->setVisible(busy);
        if (busy)
            generateButtonAnimation->openWindow();
        else
            generateButtonAnimation->closeWindow();
        generateButtonAnimation->invalid();
    }
}

// ---------------------------------------------------------------------------------------------
// Editor binding

IPlugView* PLUGIN_API TandrelBridgeController::createView(FIDString name)
{
    if (name && std::strcmp(name, ViewType::kEditor) == 0)
        return new VSTGUI::MyEditor(this, "view", "editor.uidesc");
    return nullptr;
}

VSTGUI::IController* TandrelBridgeController::createSubController(VSTGUI::UTF8StringPtr,
                                                                  const VSTGUI::IUIDescription*,
                                                                  VSTGUI::VST3Editor*)
{
    // Every sub-controller name gets the same message controller.
    return new VSTGUI::TandrelBridgeUIMessageController<TandrelBridgeController>(this);
}

void TandrelBridgeController::bindView(VSTGUI::CView* view, const VSTGUI::UIAttributes& attributes)
{
    using namespace VSTGUI;
    if (!view)
        return;
    auto bind = [this, view](auto*& member, auto* typed) {
        member = typed;
        // Registering as a view listener makes the view's removal reach viewRemoved, which clears
        // the member again.
        view->registerViewListener(this);
    };

    if (auto* label = dynamic_cast<CTextLabel*>(view))
    {
        switch (label->getTag())
        {
        case kTagTitle: bind(titleLabel, label); break;
        case kTagDisconnectedLabel: bind(disconnectedLabel, label); break;
        case kTagGeneratingLabel: bind(generatingLabel, label); break;
        case kTagVersion:
            bind(versionLabel, label);
            // The version text is set once, when the label is bound.
            label->setText(TANDREL_VERSION_SHORT);
            break;
        default: break;
        }
    }
    else if (auto* menu = dynamic_cast<COptionMenu*>(view))
    {
        if (menu->getTag() == kTagScaleMenu)
        {
            bind(scaleMenu, menu);
            // Entries are added at bind time; entry index 0 is Major and 1 is Minor, and that
            // index is the value sent in ScaleOption and Generate.
            menu->addEntry("Major");
            menu->addEntry("Minor");
        }
        else if (menu->getTag() == kTagKeyMenu)
        {
            bind(keyMenu, menu);
            for (const char* keyName : kKeyNames)
                menu->addEntry(keyName);
        }
    }
    else if (auto* container = dynamic_cast<CViewContainer*>(view))
    {
        // Containers are matched by their uidesc-label attribute, not by tag; the names below must
        // match the description's labels character for character.
        const std::string* uidescLabel = attributes.getAttributeValue("uidesc-label");
        if (!uidescLabel)
            return;
        const std::pair<const char*, CViewContainer**> containers[] = {
            {"Footer Wating", &waitingFooter},       {"Footer Warning", &warningFooter},
            {"Footer Error", &errorFooter},         {"Footer Connected", &connectedFooter},
            {"Generation Panel", &generationPanel}, {"Track Panel", &trackPanel},
            {"Key Panel", &keyPanel},
        };
        for (auto [name, member] : containers)
        {
            if (*uidescLabel == name)
            {
                bind(*member, container);
                break;
            }
        }
    }
    else if (auto* kick = dynamic_cast<CKickButton*>(view))
    {
        // Tags 1020 to 1027 map to button indices 0 to 7; other kick buttons are ignored.
        const int32 k = kick->getTag() - kTagFirstTrack;
        if (k >= 0 && k < 8)
            bind(trackButtons[static_cast<size_t>(k)], kick);
    }
    else if (auto* button = dynamic_cast<CTextButton*>(view))
    {
        switch (button->getTag())
        {
        case kTagGenerate: bind(generateButton, button); break;
        case kTagDisconnectedButton: bind(disconnectedButton, button); break;
        case kTagDAWMode: bind(dawModeButton, button); break;
        default: break;
        }
    }
    else if (auto* animation = dynamic_cast<CAutoAnimation*>(view))
    {
        switch (animation->getTag())
        {
        case kTagGenerateAnimation: bind(generateButtonAnimation, animation); break;
        case kTagWaitingFooterAnimation: bind(waitingFooterAnimation, animation); break;
        case kTagDisconnectedAnimation: bind(disconnectedAnimation, animation); break;
        case kTagGeneratingAnimation: bind(generatingAnimation, animation); break;
        default: break;
        }
    }
}

void TandrelBridgeController::viewRemoved(VSTGUI::CView* view)
{
    using namespace VSTGUI;
    // Member order: the first reference holding the view is forgotten.
    auto forget = [this, view](auto*& member) {
        if (member && static_cast<CView*>(member) == view)
        {
            view->unregisterViewListener(this);
            member = nullptr;
            return true;
        }
        return false;
    };
    // The chain stops at the first member that held the view, so only one reference is cleared per
    // removal.
    if (forget(titleLabel) || forget(disconnectedLabel) || forget(generatingLabel) || forget(versionLabel) ||
        forget(keyMenu) || forget(scaleMenu) || forget(waitingFooter) || forget(warningFooter) ||
        forget(errorFooter) || forget(connectedFooter) || forget(waitingFooterAnimation))
        return;
    for (auto*& button : trackButtons)
    {
        if (forget(button))
            return;
    }
    if (forget(trackPanel) || forget(generationPanel) || forget(keyPanel) || forget(generateButton) ||
        forget(disconnectedButton) || forget(dawModeButton) || forget(generateButtonAnimation) ||
        forget(generatingAnimation) || forget(disconnectedAnimation))
        return;
}

void TandrelBridgeController::editorAttached(EditorView*)
{
    updateTitleLabel();
    // Both menus start at entry 0 (C, Major) until a KeyChanged or ScaleChanged notification sets
    // them.
    if (keyMenu)
        keyMenu->setValue(0.f);
    if (scaleMenu)
        scaleMenu->setValue(0.f);
    updateTrackButtons();
    updateFooters();
    updatePanels();
    // The Generate and not-connected buttons show the current status from the first frame on; the
    // description can only be right for one state.
    updateGenerateControls();
}

void TandrelBridgeController::editorRemoved(EditorView*) {}

void TandrelBridgeController::editorDestroyed(EditorView*)
{
    // Every view pointer is cleared because the views die with the editor; tasks posted later then
    // find nulls and skip their work.
    titleLabel = disconnectedLabel = generatingLabel = versionLabel = nullptr;
    keyMenu = scaleMenu = nullptr;
    waitingFooter = warningFooter = errorFooter = connectedFooter = nullptr;
    waitingFooterAnimation = nullptr;
    trackButtons.fill(nullptr);
    trackPanel = generationPanel = keyPanel = nullptr;
    generateButton = disconnectedButton = dawModeButton = nullptr;
    generateButtonAnimation = generatingAnimation = disconnectedAnimation = nullptr;
}

#else

IPlugView* PLUGIN_API TandrelBridgeController::createView(FIDString)
{
    // Without an editor there is no view, and the update methods below are empty, so posted tasks
    // do nothing.
    return nullptr;
}

void TandrelBridgeController::updateTitleLabel() {}
void TandrelBridgeController::updateFooters() {}
void TandrelBridgeController::updateTrackButtons() {}
void TandrelBridgeController::updatePanels() {}
void TandrelBridgeController::updateGenerateControls() {}

#endif

} // namespace Steinberg::Vst
