#pragma once
// The plug-in's window and the sub-controller of its UI description. Everything here runs on
// the host's user-interface thread.

#include "controller/main_thread_task_queue.h"
#include "editor/linktextbutton.h"

#include "vstgui/ccontrol.h"
#include "vstgui/cvstguitimer.h"
#include "vstgui/icontroller.h"
#include "vstgui/vst3editor.h"

#include <cstring>

namespace VSTGUI {

// Shows the template "view" of "editor.uidesc" and drains the main-thread task queue on every
// tick of its 10 ms idle timer, so view updates posted from other threads appear.
class MyEditor : public VST3Editor
{
public:
    MyEditor(Steinberg::Vst::EditController* editController, UTF8StringPtr templateName, UTF8StringPtr xmlFile)
        : VST3Editor(editController, templateName, xmlFile)
    {
        setIdleRate(10);
    }
    ~MyEditor() noexcept override = default;

    CMessageResult notify(CBaseObject* sender, IdStringPtr message) override
    {
        // The timer message is recognised by identity, never by its text.
        if (message == CVSTGUITimer::kMsgTimer)
        {
            if (auto queue = Steinberg::Vst::currentQueue())
                queue->drain();
        }
        return VSTGUIEditor::notify(sender, message);
    }
};

// Answers every sub-controller request of the description: builds the link buttons, hands every
// finished view to the controller's binding, and turns the end of each edit into a command.
template <class Controller> class TandrelBridgeUIMessageController : public IController, public ViewListenerAdapter
{
public:
    explicit TandrelBridgeUIMessageController(Controller* owner) : controller(owner) {}
    ~TandrelBridgeUIMessageController() noexcept override = default;

    void valueChanged(CControl*) override {}
    void controlBeginEdit(CControl*) override {}
    void controlEndEdit(CControl* control) override { controller->handleControlEndEdit(control); }

    CView* createView(const UIAttributes& attributes, const IUIDescription* description) override
    {
        const std::string* className = attributes.getAttributeValue("class");
        if (className && *className == "LinkTextButton")
            return LinkTextButton::create(attributes, description, this);
        return nullptr;
    }

    CView* verifyView(CView* view, const UIAttributes& attributes, const IUIDescription*) override
    {
        controller->bindView(view, attributes);
        return view;
    }

    void viewLostFocus(CView*) override {}
    void viewWillDelete(CView*) override {}

private:
    Controller* controller;
};

} // namespace VSTGUI
