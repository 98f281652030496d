/*
 * Builds a plug-in editor from a UI description template and keeps its controls in step with the
 * edit controller's parameters. Each view the description builds passes through verifyView, which
 * binds a qualifying control to a ParameterBinding. User edits then flow from the control's
 * callbacks through that binding into beginEdit, setParamNormalized, performEdit and endEdit on
 * the controller. The other direction is polled: a timer runs only while a frame is open and
 * bindings exist, and on each tick every binding shows any value that differs from the one it last
 * showed. Bindings are dropped when their views leave the frame, on close and on a template
 * exchange. An optional delegate, found by casting the controller, supplies custom views,
 * sub-controllers and private parameters.
 */
#include "vstgui/vst3editor.h"

#include "vst3/utf.h"
#include "vstgui/ctextlabel.h"

#include "pluginterfaces/base/ustring.h"
#include "public.sdk/source/vst/vstparameters.h"

#include <algorithm>
#include <cmath>

namespace VSTGUI
{

namespace
{
// Converts a UTF-16 buffer to UTF-8, passing the buffer's 128-unit size to length16 as the limit
// of the length scan.
std::string toUTF8(const Steinberg::Vst::String128 text)
{
    return Tandrel::Utf::toUtf8(Tandrel::Utf::StringView16(text, Tandrel::Utf::length16(text, 128)));
}
} // namespace

// Ties one control to one parameter of the edit controller. Host changes are picked up by polling
// the parameter from the editor's parameter timer.
// Ties one control to one parameter of the edit controller. Host changes are picked up by polling
// the parameter from the editor's parameter timer. Option menus of stepped parameters hold the step
// index (plain value minus minimum, for parameters with unit steps); other stepped controls the plain value.
class VST3Editor::ParameterBinding
{
public:
    // Prepares the control for the parameter's range, then shows the current value. For a stepped
    // parameter, an option menu is refilled with stepCount + 1 entries, each labelled with the
    // parameter's own text for normalized i / stepCount; a 4-step parameter gives entries for 0,
    // 0.25, 0.5, 0.75 and 1. Any other control gets the plain minimum and maximum as its range.
    // Read-only parameters turn off mouse input.
    ParameterBinding(Steinberg::Vst::EditController* ec, Steinberg::Vst::Parameter* p, CControl* c)
        : editController(ec), parameter(p), control(c)
    {
        const auto& info = parameter->getInfo();
        if (info.stepCount > 0)
        {
            if (auto* menu = dynamic_cast<COptionMenu*>(control))
            {
                menu->removeAllEntry();
                for (Steinberg::int32 i = 0; i <= info.stepCount; ++i)
                {
                    Steinberg::Vst::String128 text{};
                    parameter->toString(static_cast<double>(i) / info.stepCount, text);
                    menu->addEntry(toUTF8(text));
                }
            }
            else
            {
                control->setMin(static_cast<float>(parameter->toPlain(0)));
                control->setMax(static_cast<float>(parameter->toPlain(1)));
            }
        }
        if (info.flags & Steinberg::Vst::ParameterInfo::kIsReadOnly)
            control->setMouseEnabled(false);
        // notify is false so that setting up the control does not fire its valueChanged. lastShown
        // is recorded, so the first poll reacts only to later changes.
        show(parameter->getNormalized(), false);
    }

    CControl* getControl() const noexcept { return control; }

    // Forwards the control's gesture start and end under the parameter's id, bracketing the
    // performEdit calls made by valueChanged.
    void beginEdit() { editController->beginEdit(parameter->getInfo().id); }
    void endEdit() { editController->endEdit(parameter->getInfo().id); }
    // Only changes made while the control is being edited are sent. Values put on the control by
    // show, which may fire valueChanged, are therefore never echoed back to the host. lastShown is
    // set before the edit so the next poll does not show the same value again.
    void valueChanged()
    {
        if (!control->isEditing())
            return;
        auto normalized = controlToNormalized();
        lastShown = normalized;
        editController->setParamNormalized(parameter->getInfo().id, normalized);
        editController->performEdit(parameter->getInfo().id, normalized);
    }
    // Shows a value the host changed since the last look.
    void poll()
    {
        auto normalized = parameter->getNormalized();
        if (normalized != lastShown)
            show(normalized, true);
    }

private:
    Steinberg::int32 steps() const { return parameter->getInfo().stepCount; }

    // Maps the control's value back to normalized form, mirroring show. A menu's index is divided
    // by stepCount and clamped, so index 2 of 4 steps gives 0.5. Another stepped control's plain
    // value goes through toNormalized, and a continuous control gives its own normalized value.
    double controlToNormalized() const
    {
        if (steps() > 0)
        {
            if (dynamic_cast<COptionMenu*>(control))
                return std::clamp(static_cast<double>(control->getValue()) / steps(), 0.0, 1.0);
            return parameter->toNormalized(control->getValue());
        }
        return control->getValueNormalized();
    }

    // Puts a normalized value on the control in the form the constructor set up. A menu gets the
    // index rounded from normalized * stepCount (0.6 with 4 steps gives 2.4, so index 2), another
    // stepped control gets the plain value, and a continuous control gets the normalized value. A
    // text label also shows the parameter's formatted text and is never notified. Other controls
    // get valueChanged only when notify is set. Every control is then redrawn.
    void show(double normalized, bool notify)
    {
        lastShown = normalized;
        if (steps() > 0)
        {
            if (dynamic_cast<COptionMenu*>(control))
                control->setValue(static_cast<float>(std::round(normalized * steps())));
            else
                control->setValue(static_cast<float>(parameter->toPlain(normalized)));
        }
        else
            control->setValueNormalized(static_cast<float>(normalized));
        if (auto* label = dynamic_cast<CTextLabel*>(control))
        {
            Steinberg::Vst::String128 text{};
            parameter->toString(normalized, text);
            label->setText(toUTF8(text));
        }
        else if (notify)
            control->valueChanged();
        control->invalid();
    }

    // Held as plain pointers; the editor erases the binding when its control leaves the frame, on
    // close and on a template exchange.
    Steinberg::Vst::EditController* editController;
    Steinberg::Vst::Parameter* parameter;
    CControl* control;
    // -1 lies outside 0..1, so it matches no parameter value before the constructor's show runs.
    double lastShown{-1};
};

// Null names become empty strings. The editor owns a description made from xmlFile and parses it
// at once. Whether the template exists is decided in init.
VST3Editor::VST3Editor(Steinberg::Vst::EditController* editController, UTF8StringPtr templateName,
                       UTF8StringPtr xmlFile)
    : VSTGUIEditor(editController), templateName_(templateName ? templateName : ""),
      xmlFile_(xmlFile ? xmlFile : "")
{
    description_ = makeOwned<UIDescription>(xmlFile_);
    description_->parse();
    init(xmlFile);
}

// Uses a description the caller already made; the template lookup in init still decides whether
// open can succeed.
VST3Editor::VST3Editor(UIDescription* desc, Steinberg::Vst::EditController* editController,
                       UTF8StringPtr templateName, UTF8StringPtr xmlFile)
    : VSTGUIEditor(editController), description_(desc), templateName_(templateName ? templateName : ""),
      xmlFile_(xmlFile ? xmlFile : "")
{
    init(xmlFile);
}

// Shared by both constructors. It sets the base idle rate and finds the optional delegate by
// casting the controller. It creates the parameter timer, whose ticks run flushParameterUpdates
// and which updateParameterTimer starts and stops. It records whether the template exists, because
// open refuses to run without it.
void VST3Editor::init(UTF8StringPtr)
{
    CView::setImmediateDirtyMode(true);
    setIdleRate(300);
    delegate_ = dynamic_cast<IVST3EditorDelegate*>(controller);
    paramTimer_ = makeOwned<CVSTGUITimer>([this](CVSTGUITimer*) { flushParameterUpdates(); }, 33, false);
    descriptionValid_ = readTemplateSize();
}

// Returns false with no description or no such template. Otherwise minSize_ and maxSize_ start as
// the template's size and are then overwritten by any limits the template gives. A template with
// neither limit is therefore held at its size by requestResize and checkSizeConstraint. The
// editor's host rect is made to match the size at the current content scale.
bool VST3Editor::readTemplateSize()
{
    const UIAttributes* attrs =
        description_ ? description_->getViewAttributes(templateName_.c_str()) : nullptr;
    if (!attrs)
        return false;
    CPoint size;
    attrs->getPointAttribute("size", size);
    minSize_ = maxSize_ = size;
    attrs->getPointAttribute("minSize", minSize_);
    attrs->getPointAttribute("maxSize", maxSize_);
    setRect(toHostRect(CRect(0, 0, size.x, size.y)));
    return true;
}

// Polling stops first, so no tick reaches the bindings while close tears them down.
VST3Editor::~VST3Editor() noexcept
{
    paramTimer_->stop();
    if (frame_)
        close();
}

// Refuses when a frame is already open or the template was not found. Registering as observer
// before building the view lets removed views drop their bindings. createView binds controls
// through verifyView, and the frame is sized to the view before the native window opens. Each
// failure releases the frame and clears the bindings made so far. Polling starts only after
// success.
bool VST3Editor::open(void* parent, UTF8StringPtr platformType, const PlatformFrameConfig& config)
{
    if (frame_ || !descriptionValid_)
        return false;
    frame_ = new CFrame(fromHostRect(getRect()), this);
    frame_->setTransparency(true);
    frame_->registerViewAddedRemovedObserver(this);
    auto* view = description_->createView(templateName_.c_str(), this);
    if (!view)
    {
        bindings_.clear();
        frame_->unregisterViewAddedRemovedObserver(this);
        std::exchange(frame_, nullptr)->forget();
        return false;
    }
    frame_->setSize(view->getWidth(), view->getHeight());
    frame_->addView(view);
    if (!frame_->open(parent, platformType, config))
    {
        bindings_.clear();
        frame_->unregisterViewAddedRemovedObserver(this);
        std::exchange(frame_, nullptr)->forget();
        return false;
    }
    if (delegate_)
        delegate_->didOpen(this);
    updateParameterTimer();
    return true;
}

// Order matters here. The timer stops and the delegate hears willClose while the views still
// exist. Bindings go before the controls they point to. frame_ is cleared before the frame's own
// close, so code reached during it sees no open frame.
void VST3Editor::close()
{
    paramTimer_->stop();
    auto* f = frame_;
    if (!f)
        return;
    if (delegate_)
        delegate_->willClose(this);
    bindings_.clear();
    // Removing the views tells their listeners (viewRemoved) and frees the sub-controllers.
    f->removeAll(true);
    f->unregisterViewAddedRemovedObserver(this);
    frame_ = nullptr;
    f->close();
}

// Timer messages go to the base class, which idles the frame.
CMessageResult VST3Editor::notify(CBaseObject* sender, IdStringPtr message)
{
    return VSTGUIEditor::notify(sender, message);
}

// Switches to another template of the same description; an unknown name changes nothing and
// returns false. With no frame open, only the name and size change, and the next open builds the
// new template. With a frame, the old bindings and views go first, the new view is built, the host
// is asked for the new size, and polling is restarted or stopped to match. If the view cannot be
// built, the frame stays empty and false is returned.
bool VST3Editor::exchangeView(UTF8StringPtr newTemplateName)
{
    if (!newTemplateName || !description_ || !description_->getViewAttributes(newTemplateName))
        return false;
    templateName_ = newTemplateName;
    readTemplateSize();
    if (!frame_)
        return true;
    bindings_.clear();
    frame_->removeAll(true);
    auto* view = description_->createView(templateName_.c_str(), this);
    if (!view)
        return false;
    frame_->setSize(view->getWidth(), view->getHeight());
    frame_->addView(view);
    requestHostResize(frame_->getViewSize());
    updateParameterTimer();
    return true;
}

// Clamps each side to the template's limits before asking the host. max(min, max) keeps the upper
// bound from falling below the lower one, as std::clamp requires: with min 300 and max 200, both
// ends become 300.
bool VST3Editor::requestResize(const CPoint& newSize)
{
    CPoint size(std::clamp(newSize.x, minSize_.x, std::max(minSize_.x, maxSize_.x)),
                std::clamp(newSize.y, minSize_.y, std::max(minSize_.y, maxSize_.y)));
    return requestHostResize(CRect(CPoint(0, 0), size));
}

Steinberg::tresult PLUGIN_API VST3Editor::canResize()
{
    return Steinberg::kResultTrue;
}

Steinberg::tresult PLUGIN_API VST3Editor::checkSizeConstraint(Steinberg::ViewRect* size)
{
    if (!size)
        return Steinberg::kInvalidArgument;
    // The limits are the template's, in frame units; the host speaks in pixels.
    const double scale = getContentScaleFactor();
    // Clamps a pixel length to the scaled limits and rounds. At scale 1.5 with limits 200..400,
    // the range is 300..600 pixels, so a request of 700 becomes 600 and one of 250 becomes 300.
    auto clampSide = [scale](Steinberg::int32 value, double lo, double hi)
    {
        return static_cast<Steinberg::int32>(
            std::lround(std::clamp<double>(value, lo * scale, std::max(lo, hi) * scale)));
    };
    // Only right and bottom move; the origin stays where the host put it.
    size->right = size->left + clampSide(size->getWidth(), minSize_.x, maxSize_.x);
    size->bottom = size->top + clampSide(size->getHeight(), minSize_.y, maxSize_.y);
    return Steinberg::kResultTrue;
}

Steinberg::tresult PLUGIN_API VST3Editor::onSize(Steinberg::ViewRect* newSize)
{
    // The base class records the rect and sizes the frame; only then is the frame's first view,
    // the template's root, fitted to it.
    auto result = VSTGUIEditor::onSize(newSize);
    // The template's view follows the window.
    if (result == Steinberg::kResultTrue && frame_ && frame_->getNbViews() > 0)
        frame_->getView(0)->setViewSize(fromHostRect(*newSize));
    return result;
}

// Linear search; bindControl refuses a control that is already bound, so there is at most one
// binding per control.
VST3Editor::ParameterBinding* VST3Editor::findBinding(CControl* control) const
{
    for (const auto& b : bindings_)
        if (b->getControl() == control)
            return b.get();
    return nullptr;
}

// Binds a control whose tag is a parameter id of the controller. Nothing is bound with no
// controller, for an already bound control, for a parameter the delegate keeps private, or for a
// tag with no parameter object.
void VST3Editor::bindControl(CControl* control)
{
    if (!controller || findBinding(control))
        return;
    auto id = static_cast<Steinberg::Vst::ParamID>(control->getTag());
    if (delegate_ && delegate_->isPrivateParameter(id))
        return;
    auto* parameter = controller->getParameterObject(id);
    if (!parameter)
        return;
    bindings_.push_back(std::make_unique<ParameterBinding>(controller, parameter, control));
}

void VST3Editor::updateParameterTimer()
{
    // Without bound parameters there is nothing to poll: an idle editor then causes no wake-ups.
    if (frame_ && !bindings_.empty())
        paramTimer_->start();
    else
        paramTimer_->stop();
}

// Runs on each timer tick; each binding redraws only if its parameter moved.
void VST3Editor::flushParameterUpdates()
{
    for (const auto& b : bindings_)
        b->poll();
}

// Controls with no binding are ignored here; these are untagged controls and those with private or
// unknown parameters.
void VST3Editor::valueChanged(CControl* control)
{
    if (auto* b = findBinding(control))
        b->valueChanged();
}

void VST3Editor::controlBeginEdit(CControl* control)
{
    if (auto* b = findBinding(control))
        b->beginEdit();
}

void VST3Editor::controlEndEdit(CControl* control)
{
    if (auto* b = findBinding(control))
        b->endEdit();
}

// Only views named by a custom-view-name attribute are made here, and only by the delegate.
CView* VST3Editor::createView(const UIAttributes& attributes, const IUIDescription* desc)
{
    if (!delegate_)
        return nullptr;
    if (auto* name = attributes.getAttributeValue("custom-view-name"))
        return delegate_->createCustomView(name->c_str(), attributes, desc, this);
    return nullptr;
}

// Runs for each view the description builds. The delegate may replace the view first, and it is
// the returned view that is checked. Only a control with a tag other than -1 whose listener is
// this editor is bound, so controls listening to something else are left alone.
CView* VST3Editor::verifyView(CView* view, const UIAttributes& attributes, const IUIDescription* desc)
{
    if (delegate_)
        view = delegate_->verifyView(view, attributes, desc, this);
    if (auto* control = dynamic_cast<CControl*>(view);
        control && control->getTag() != -1 && control->getListener() == this)
        bindControl(control);
    return view;
}

IController* VST3Editor::createSubController(UTF8StringPtr name, const IUIDescription* desc)
{
    return delegate_ ? delegate_->createSubController(name, desc, this) : nullptr;
}

void VST3Editor::onViewAdded(CFrame*, CView*) {}

// Called for each view leaving the frame. It erases the binding of a removed control so that no
// binding points at a freed control. It stops polling once no bindings are left, then frees the
// view's sub-controller.
void VST3Editor::onViewRemoved(CFrame*, CView* view)
{
    if (auto* control = dynamic_cast<CControl*>(view))
        bindings_.erase(std::remove_if(bindings_.begin(), bindings_.end(),
                                       [control](const auto& b) { return b->getControl() == control; }),
                        bindings_.end());
    if (bindings_.empty())
        paramTimer_->stop();
    view->releaseSubController();
}

} // namespace VSTGUI
