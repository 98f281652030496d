#pragma once

#include "vstgui/icontrollistener.h"
#include "vstgui/vstguibase.h"

namespace VSTGUI
{

class CView;
class IUIDescription;
class UIAttributes;

// Steers the building of views from a description and listens to the controls it makes.
// Every call comes on the UI thread.
class IController : public IControlListener
{
public:
    // May replace the tag that the description registered for `name`.
    virtual int32_t getTagForName(UTF8StringPtr name, int32_t registeredTag) const { return registeredTag; }
    // The listener for the controls tagged `controlTagName`.
    virtual IControlListener* getControlListener(UTF8StringPtr controlTagName) { return this; }
    // Called for every node; a non-null view replaces the one the class factory would make.
    virtual CView* createView(const UIAttributes& attributes, const IUIDescription* description)
    {
        return nullptr;
    }
    // Called after the node's children are built; the returned view replaces `view`.
    virtual CView* verifyView(CView* view, const UIAttributes& attributes, const IUIDescription* description)
    {
        return view;
    }
    // A non-null result becomes the current controller for the node's subtree and is owned by its view.
    virtual IController* createSubController(UTF8StringPtr name, const IUIDescription* description)
    {
        return nullptr;
    }
};

// Forwards every call to a parent controller.
class DelegationController : public IController
{
public:
    explicit DelegationController(IController* parent) : controller_(parent) {}

    void valueChanged(CControl* control) override { controller_->valueChanged(control); }
    int32_t controlModifierClicked(CControl* control, CButtonState button) override
    {
        return controller_->controlModifierClicked(control, button);
    }
    void controlBeginEdit(CControl* control) override { controller_->controlBeginEdit(control); }
    void controlEndEdit(CControl* control) override { controller_->controlEndEdit(control); }
    void controlTagWillChange(CControl* control) override { controller_->controlTagWillChange(control); }
    void controlTagDidChange(CControl* control) override { controller_->controlTagDidChange(control); }
    int32_t getTagForName(UTF8StringPtr name, int32_t registeredTag) const override
    {
        return controller_->getTagForName(name, registeredTag);
    }
    IControlListener* getControlListener(UTF8StringPtr name) override
    {
        return controller_->getControlListener(name);
    }
    CView* createView(const UIAttributes& attributes, const IUIDescription* description) override
    {
        return controller_->createView(attributes, description);
    }
    CView* verifyView(CView* view, const UIAttributes& attributes, const IUIDescription* description) override
    {
        return controller_->verifyView(view, attributes, description);
    }
    IController* createSubController(UTF8StringPtr name, const IUIDescription* description) override
    {
        return controller_->createSubController(name, description);
    }

protected:
    IController* controller_;
};

} // namespace VSTGUI
