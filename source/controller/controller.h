#pragma once
// The plug-in's edit controller: the "Bypass" parameter and its unit, the controller state,
// the commands the editor's controls send, and the view updates that follow the processor's
// reports. View work always runs on the user-interface thread through the main-thread task
// queue; notify() may arrive on the bridge's network thread. Where the editor is not built
// (TANDREL_HAS_EDITOR is 0) createView returns no view and the updates do nothing.

#include "bridge/types.h"
#include "controller/main_thread_task_queue.h"

#include "public.sdk/source/vst/vsteditcontroller.h"
#if TANDREL_HAS_EDITOR
#include "vstgui/cautoanimation.h"
#include "vstgui/ckickbutton.h"
#include "vstgui/coptionmenu.h"
#include "vstgui/ctextbutton.h"
#include "vstgui/ctextlabel.h"
#include "vstgui/cviewcontainer.h"
#include "vstgui/vst3editor.h"
#endif

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace Steinberg::Vst {

class TandrelBridgeController : public EditControllerEx1
#if TANDREL_HAS_EDITOR
    ,
                                public VSTGUI::VST3EditorDelegate,
                                public VSTGUI::ViewListenerAdapter
#endif
{
public:
    TandrelBridgeController();
    ~TandrelBridgeController() override;

    // Factory create function: the context argument is ignored.
    static FUnknown* createInstance(void* context);

    // Lifecycle, state, parameters: user-interface thread.
    tresult PLUGIN_API initialize(FUnknown* context) override;
    tresult PLUGIN_API terminate() override;
    tresult PLUGIN_API setComponentState(IBStream* state) override;
    tresult PLUGIN_API setState(IBStream* state) override;
    tresult PLUGIN_API getState(IBStream* state) override;
    tresult PLUGIN_API getParamStringByValue(ParamID tag, ParamValue valueNormalized, String128 string) override;
    tresult PLUGIN_API getParamValueByString(ParamID tag, TChar* string, ParamValue& valueNormalized) override;
    tresult PLUGIN_API setParamNormalized(ParamID tag, ParamValue value) override;
    IPlugView* PLUGIN_API createView(FIDString name) override;

    // Messages from the processor: any thread (normally the bridge's network thread). They store
    // the reported values and post view updates; they never touch a view themselves.
    tresult PLUGIN_API notify(IMessage* message) override;
    tresult receiveText(const char8* text) override;
    void handleServerStatusChange(ServerStatus status);
    void handleTrackIndexChange(int index);
    void handleGenerationStatusChange(Tandrel::GenerationStatus status);
    void handleDAWModeChange(bool enabled);

#if TANDREL_HAS_EDITOR
    // The end of an edit of a control sends the command of its tag. User-interface thread.
    void handleControlEndEdit(VSTGUI::CControl* control);

    // Editor binding: user-interface thread.
    void bindView(VSTGUI::CView* view, const VSTGUI::UIAttributes& attributes);
    void viewRemoved(VSTGUI::CView* view) override;
    void editorAttached(EditorView* editor) override;
    void editorRemoved(EditorView* editor) override;
    void editorDestroyed(EditorView* editor) override;
    VSTGUI::IController* createSubController(VSTGUI::UTF8StringPtr name,
                                             const VSTGUI::IUIDescription* description,
                                             VSTGUI::VST3Editor* editor) override;
#endif

    // View updates: user-interface thread only.
    void updateTitleLabel();
    void updateFooters();
    void updateTrackButtons();
    void updatePanels();
    void updateGenerateControls();

    // Read-only views of the stored state (any thread), for tests and the editor.
    ServerStatus getServerStatus() const { return serverStatus.load(); }
    Tandrel::GenerationStatus getGenerationStatus() const { return generationStatus.load(); }
    int getTrackIndex() const { return trackIndex.load(); }
    bool isDAWModeEnabled() const { return dawModeEnabled.load(); }
    std::string getLastText() const;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
    REFCOUNT_METHODS(EditControllerEx1)

private:
    // Posts a view update to the current queue; it never runs once this controller is gone.
    template <class F> void post(F&& task);
    void setLastText(std::string text);
    void sendCommand(const char* id, std::initializer_list<std::pair<const char*, int64>> attributes);

#if TANDREL_HAS_EDITOR
    VSTGUI::CTextLabel* titleLabel = nullptr;
    VSTGUI::CTextLabel* disconnectedLabel = nullptr;
    VSTGUI::CTextLabel* generatingLabel = nullptr;
    VSTGUI::CTextLabel* versionLabel = nullptr;
    VSTGUI::COptionMenu* keyMenu = nullptr;
    VSTGUI::COptionMenu* scaleMenu = nullptr;
    VSTGUI::CViewContainer* waitingFooter = nullptr;
    VSTGUI::CViewContainer* warningFooter = nullptr;
    VSTGUI::CViewContainer* errorFooter = nullptr;
    VSTGUI::CViewContainer* connectedFooter = nullptr;
    VSTGUI::CAutoAnimation* waitingFooterAnimation = nullptr;
    std::array<VSTGUI::CKickButton*, 8> trackButtons{};
    VSTGUI::CViewContainer* trackPanel = nullptr;
    VSTGUI::CViewContainer* generationPanel = nullptr;
    VSTGUI::CViewContainer* keyPanel = nullptr;
    VSTGUI::CTextButton* generateButton = nullptr;
    VSTGUI::CTextButton* disconnectedButton = nullptr;
    VSTGUI::CTextButton* dawModeButton = nullptr;
    VSTGUI::CAutoAnimation* generateButtonAnimation = nullptr;
    VSTGUI::CAutoAnimation* generatingAnimation = nullptr;
    VSTGUI::CAutoAnimation* disconnectedAnimation = nullptr;
#endif

    // Written on the delivering thread, read by the user-interface thread's updates.
    std::atomic<ServerStatus> serverStatus{static_cast<ServerStatus>(0)};
    std::atomic<Tandrel::GenerationStatus> generationStatus{Tandrel::Idle};
    mutable std::mutex lastTextLock;
    std::string lastText;
    std::atomic<int> trackIndex{-1};
    std::atomic<bool> dawModeEnabled{false};
    std::array<char16, 128> storedText{};

    // Closures test this token before they run, so none runs after the controller is gone.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};

} // namespace Steinberg::Vst
