/*
 * Holds a list of reference-counted menu items as a control whose value is the index of the chosen
 * entry. Opening the menu lays out the rows, places a popup view as the frame's modal view and
 * notifies the option-menu listeners. The popup turns clicks and keys into a selection or a
 * cancel. Choosing an entry first asks every listener, then closes the popup, and only if all of
 * them accepted does it set the value inside a beginEdit/endEdit pair. Closing the popup, whether
 * by removal from the frame or directly, always goes through popupClosed.
 */
#include "vstgui/coptionmenu.h"

#include "vstgui/cframe.h"

#include <algorithm>
#include <cmath>

namespace VSTGUI
{

// The item keeps a reference to its submenu for its lifetime.
CMenuItem::CMenuItem(const UTF8String& itemTitle, int32_t itemFlags, COptionMenu* itemSubmenu)
    : title_(itemTitle), flags_(itemFlags), submenu_(itemSubmenu)
{
    if (submenu_)
        submenu_->remember();
}

CMenuItem::~CMenuItem() noexcept
{
    if (submenu_)
        submenu_->forget();
}

void CMenuItem::setEnabled(bool state)
{
    // Enabled state is stored inverted as the disabled bit; the other flags are left as they are.
    flags_ = state ? (flags_ & ~kDisabled) : (flags_ | kDisabled);
}

void CMenuItem::setChecked(bool state)
{
    flags_ = state ? (flags_ | kChecked) : (flags_ & ~kChecked);
}

// The popup overlay: a modal view in the frame listing the entries. Its rect is in frame coordinates.
class COptionMenu::PopupView : public CView
{
public:
    // Row rects are relative to the popup's top-left. The popup holds a reference to its menu so
    // the menu outlives it.
    PopupView(COptionMenu* owner, const CRect& size, std::vector<CRect> rows, int32_t hovered)
        : CView(size), menu(owner), rowRects(std::move(rows)), hoverIndex(hovered)
    {
        menu->remember();
        setWantsFocus(true);
    }
    ~PopupView() noexcept override
    {
        if (menu)
            menu->forget();
    }

    // Converts a frame point into popup coordinates and returns the row under it, or -1.
    int32_t indexAt(const CPoint& where) const
    {
        CPoint local(where);
        local.offsetInverse(getViewSize().getTopLeft());
        for (size_t i = 0; i < rowRects.size(); ++i)
            if (rowRects[i].pointInside(local))
                return static_cast<int32_t>(i);
        return -1;
    }

    void setHover(int32_t index)
    {
        if (index == hoverIndex)
            return;
        hoverIndex = index;
        invalid();
    }

    void draw(CDrawContext* context) override
    {
        const auto& size = getViewSize();
        auto back = menu->getBackColor();
        // A fully transparent back color falls back to dark gray; the fill is always forced
        // opaque.
        if (back.alpha == 0)
            back = CColor(40, 40, 40);
        back.alpha = 255;
        context->setFillColor(back);
        context->drawRect(size, kDrawFilled);
        context->setFont(menu->getFont() ? menu->getFont() : kNormalFont);
        const bool checkStyle = (menu->getStyle() & kCheckStyle) != 0;
        const auto current = static_cast<int32_t>(menu->getValue());
        for (size_t i = 0; i < rowRects.size(); ++i)
        {
            auto* item = menu->getEntry(static_cast<int32_t>(i));
            CRect row(rowRects[i]);
            row.offset(size.getTopLeft());
            if (item->isSeparator())
            {
                context->setFrameColor(CColor(128, 128, 128, 160));
                context->setLineWidth(1);
                // The half-pixel offset centres a one-pixel line on a pixel row, so it is drawn
                // sharp.
                auto y = std::floor(row.getCenter().y) + 0.5;
                context->drawLine(CPoint(row.left + 4, y), CPoint(row.right - 4, y));
                continue;
            }
            auto textColor = menu->getFontColor();
            if (static_cast<int32_t>(i) == hoverIndex && item->isSelectable())
            {
                context->setFillColor(CColor(74, 158, 200));
                context->drawRect(row, kDrawFilled);
                textColor = kWhiteCColor;
            }
            // Entries that cannot be selected draw with half their text alpha.
            if (!item->isSelectable())
                textColor.alpha = static_cast<uint8_t>(textColor.alpha / 2);
            CRect textRect(row);
            textRect.left += checkColumn() + 6;
            textRect.right -= 6;
            // A dot marks the current entry in check style, and any entry flagged as checked.
            if ((checkStyle && static_cast<int32_t>(i) == current) || item->isChecked())
            {
                context->setFillColor(textColor);
                auto c = CPoint(row.left + 4 + checkColumn() / 2, row.getCenter().y);
                context->drawEllipse(CRect(c.x - 3, c.y - 3, c.x + 3, c.y + 3), kDrawFilled);
            }
            context->setFontColor(textColor);
            context->drawString(item->getTitle(), textRect, kLeftText);
        }
        context->setFrameColor(menu->getFrameColor().alpha ? menu->getFrameColor() : CColor(90, 90, 90));
        context->setLineWidth(1);
        CRect outline(size);
        outline.inset(0.5, 0.5);
        context->drawRect(outline, kDrawStroked);
        setDirty(false);
    }

    static CCoord checkColumn() { return 12; }

    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override
    {
        // A press outside the popup cancels it and wants no further events for that press.
        if (!getViewSize().pointInside(where))
        {
            menu->cancelPopup();
            return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
        }
        pressIndex = indexAt(where);
        setHover(pressIndex);
        return kMouseEventHandled;
    }

    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override
    {
        if (buttons.isLeftButton())
            dragged = true;
        setHover(getViewSize().pointInside(where) ? indexAt(where) : -1);
        return kMouseEventHandled;
    }

    CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons) override
    {
        auto index = getViewSize().pointInside(where) ? indexAt(where) : -1;
        // A release chooses only after a press inside the popup, or after dragging into it.
        if ((pressIndex >= 0 || dragged) && index >= 0)
            menu->selectEntry(index);
        pressIndex = -1;
        return kMouseEventHandled;
    }

    int32_t onKeyDown(VstKeyCode& key) override
    {
        switch (key.virt)
        {
        case VKEY_ESCAPE:
            menu->cancelPopup();
            return 1;
        case VKEY_RETURN:
        case VKEY_ENTER:
            if (hoverIndex >= 0)
                menu->selectEntry(hoverIndex);
            return 1;
        case VKEY_UP:
        case VKEY_DOWN:
        {
            // Arrow keys step over separators and disabled entries. At either end no entry is
            // found and the hover stays where it is.
            auto next = menu->stepSelectable(hoverIndex, key.virt == VKEY_UP ? -1 : 1);
            if (next >= 0)
                setHover(next);
            return 1;
        }
        default:
            return -1;
        }
    }

    bool removed(CView* parent) override
    {
        // Only the menu's current popup reports closing; a popup the menu no longer points to does
        // not call popupClosed again.
        if (menu && menu->popupView_ == this)
            menu->popupClosed();
        return CView::removed(parent);
    }

private:
    COptionMenu* menu;
    std::vector<CRect> rowRects;
    int32_t hoverIndex;
    int32_t pressIndex{-1};
    bool dragged{false};
};

COptionMenu::COptionMenu(const CRect& size, IControlListener* listener, int32_t tag, CBitmap* background,
                         CBitmap* backgroundWhenClicked, int32_t menuStyle)
    : CParamDisplay(size, background, menuStyle), bgWhenClick_(backgroundWhenClicked)
{
    setListener(listener);
    tag_ = tag;
    setWantsFocus(true);
}

COptionMenu::COptionMenu() : COptionMenu(CRect(0, 0, 0, 0)) {}

COptionMenu::~COptionMenu() noexcept
{
    for (auto* item : items_)
        item->forget();
}

// Removes the popup before the menu goes away, so the popup does not outlive the menu it points
// to.
void COptionMenu::beforeDelete()
{
    cancelPopup();
    CParamDisplay::beforeDelete();
}

CMenuItem* COptionMenu::addEntry(const UTF8String& title, int32_t index, int32_t itemFlags)
{
    // A title of "-" makes a separator instead of a text entry.
    if (title == "-")
        return addEntry(new CMenuItem("", itemFlags | CMenuItem::kSeparator), index);
    return addEntry(new CMenuItem(title, itemFlags), index);
}

CMenuItem* COptionMenu::addEntry(CMenuItem* item, int32_t index)
{
    if (!item)
        return nullptr;
    // A negative or out-of-range index appends. The menu takes over the caller's reference to the
    // item.
    if (index < 0 || index >= getNbEntries())
        items_.push_back(item);
    else
        items_.insert(items_.begin() + index, item);
    setDirty(true);
    return item;
}

CMenuItem* COptionMenu::addEntry(COptionMenu* submenu, UTF8StringPtr title)
{
    return addEntry(new CMenuItem(title, CMenuItem::kNoFlags, submenu));
}

CMenuItem* COptionMenu::addSeparator(int32_t index)
{
    return addEntry(new CMenuItem("", CMenuItem::kSeparator), index);
}

bool COptionMenu::removeEntry(int32_t index)
{
    if (index < 0 || index >= getNbEntries())
        return false;
    items_[static_cast<size_t>(index)]->forget();
    items_.erase(items_.begin() + index);
    // Re-clamps the value to the shorter list, since getMax follows the entry count.
    bounceValue();
    setDirty(true);
    return true;
}

bool COptionMenu::removeAllEntry()
{
    for (auto* item : items_)
        item->forget();
    items_.clear();
    value_ = 0;
    setDirty(true);
    return true;
}

bool COptionMenu::checkEntry(int32_t index, bool state)
{
    auto* item = getEntry(index);
    if (!item || item->isSeparator())
        return false;
    item->setChecked(state);
    return true;
}

bool COptionMenu::checkEntryAlone(int32_t index)
{
    if (!getEntry(index))
        return false;
    // Checks the given entry and unchecks every other one, separators included.
    for (size_t i = 0; i < items_.size(); ++i)
        items_[i]->setChecked(static_cast<int32_t>(i) == index);
    return true;
}

CMenuItem* COptionMenu::getEntry(int32_t index) const
{
    if (index < 0 || index >= getNbEntries())
        return nullptr;
    return items_[static_cast<size_t>(index)];
}

int32_t COptionMenu::getCurrentIndex(bool countSeparator) const
{
    auto index = static_cast<int32_t>(getValue());
    if (countSeparator)
        return index;
    // Separators before the current entry are subtracted: for [A, -, B] with value 2, the result
    // is 1.
    int32_t separators = 0;
    for (int32_t i = 0; i < index && i < getNbEntries(); ++i)
        if (items_[static_cast<size_t>(i)]->isSeparator())
            ++separators;
    return index - separators;
}

CMenuItem* COptionMenu::getCurrent() const
{
    return getEntry(static_cast<int32_t>(getValue()));
}

bool COptionMenu::setCurrent(int32_t index, bool countSeparator)
{
    // This maps a count that skips separators back to an absolute index: for [A, -, B], index 1
    // becomes 2. An index with no match becomes -1 and fails.
    if (!countSeparator)
    {
        int32_t seen = -1;
        int32_t absolute = -1;
        for (int32_t i = 0; i < getNbEntries(); ++i)
        {
            if (items_[static_cast<size_t>(i)]->isSeparator())
                continue;
            if (++seen == index)
            {
                absolute = i;
                break;
            }
        }
        index = absolute;
    }
    if (index < 0 || index >= getNbEntries())
        return false;
    value_ = static_cast<float>(index);
    invalid();
    return true;
}

void COptionMenu::setValue(float v)
{
    // Rounds to the nearest entry, so 1.6 selects 2. Out-of-range values are ignored and the value
    // is left unchanged.
    auto index = static_cast<int32_t>(std::lround(v));
    if (index < 0 || index >= getNbEntries())
        return;
    value_ = static_cast<float>(index);
}

float COptionMenu::getMax() const
{
    // With no entries the maximum is 0.
    return getNbEntries() > 0 ? static_cast<float>(getNbEntries() - 1) : 0.f;
}

void COptionMenu::setBackgroundWhenClicked(CBitmap* bitmap)
{
    bgWhenClick_ = bitmap;
    setDirty(true);
}

void COptionMenu::registerOptionMenuListener(IOptionMenuListener* l)
{
    if (l && std::find(menuListeners_.begin(), menuListeners_.end(), l) == menuListeners_.end())
        menuListeners_.push_back(l);
}

void COptionMenu::unregisterOptionMenuListener(IOptionMenuListener* l)
{
    menuListeners_.erase(std::remove(menuListeners_.begin(), menuListeners_.end(), l), menuListeners_.end());
}

UTF8String COptionMenu::getDisplayText() const
{
    auto* item = getCurrent();
    return item ? item->getTitle() : UTF8String();
}

void COptionMenu::draw(CDrawContext* context)
{
    // The clicked background is drawn only while a popup is open and such a bitmap is set.
    drawBack(context, popupView_ && bgWhenClick_ ? bgWhenClick_.get() : nullptr);
    if (!(getStyle() & kNoTextStyle))
        drawPlatformText(context, getDisplayText());
    setDirty(false);
}

int32_t COptionMenu::stepSelectable(int32_t from, int32_t direction) const
{
    // Searches from the entry after from in the given direction; from -1 with direction 1 starts
    // at entry 0. Returns -1 if none is selectable.
    for (int32_t i = from + direction; i >= 0 && i < getNbEntries(); i += direction)
        if (items_[static_cast<size_t>(i)]->isSelectable())
            return i;
    return -1;
}

bool COptionMenu::popup()
{
    auto* frame = getFrame();
    // Refuses when a popup is already open, the frame is missing or closed, or there are no
    // entries.
    if (popupView_ || !frame || !frame->isOpen() || items_.empty())
        return false;
    for (auto* l : std::vector<IOptionMenuListener*>(menuListeners_))
        l->onOptionMenuPrePopup(this);

    // Rows: entries at the font's height plus padding, separators thinner.
    auto* f = getFont() ? getFont() : kNormalFont;
    // A 12-point font gives 22-pixel rows. For [A, -, B] with a 1-pixel border, the rows span
    // 1–23, 23–32 and 32–54, and the popup is 55 high.
    const CCoord rowHeight = std::round(f->getSize() + 10);
    const CCoord separatorHeight = 9;
    const CCoord border = 1;
    CCoord textWidth = 0;
    for (auto* item : items_)
        if (!item->isSeparator())
            textWidth = std::max(textWidth, f->getStringWidth(item->getTitle()));
    // The popup is at least as wide as the control.
    CCoord width = std::max(getWidth(), std::ceil(textWidth) + PopupView::checkColumn() + 18);
    std::vector<CRect> rows;
    CCoord y = border;
    for (auto* item : items_)
    {
        auto h = item->isSeparator() ? separatorHeight : rowHeight;
        rows.emplace_back(border, y, width - border, y + h);
        y += h;
    }
    CCoord height = y + border;

    CPoint origin(getViewSize().getBottomLeft());
    localToFrame(origin);
    if (getStyle() & kPopupStyle)
    {
        // Shift up so that the current entry covers the control.
        CPoint top(getViewSize().getTopLeft());
        localToFrame(top);
        auto current =
            static_cast<size_t>(std::clamp<int32_t>(static_cast<int32_t>(getValue()), 0, getNbEntries() - 1));
        // Centres the current entry's row on the control vertically instead of opening below it.
        origin.y = top.y + (getHeight() - rows[current].getHeight()) / 2 - rows[current].top;
    }
    const CCoord margin = 6;
    const auto frameWidth = frame->getWidth();
    const auto frameHeight = frame->getHeight();
    // Keeps the popup a margin inside the frame. If the popup is larger than the frame, the max
    // wins and its top-left sits at the margin.
    origin.x = std::max(margin, std::min(origin.x, frameWidth - margin - width));
    origin.y = std::max(margin, std::min(origin.y, frameHeight - margin - height));

    auto hovered = static_cast<int32_t>(getValue());
    auto* view = new PopupView(this, CRect(origin, CPoint(width, height)), std::move(rows), hovered);
    popupView_ = view;
    // If the frame refuses the modal view, the creation reference is dropped and the popup is
    // discarded.
    if (!frame->setModalView(view))
    {
        popupView_ = nullptr;
        view->forget();
        return false;
    }
    invalid();
    return true;
}

void COptionMenu::popupClosed()
{
    popupView_ = nullptr;
    // Listeners are notified from a copy so they may unregister inside the callback.
    for (auto* l : std::vector<IOptionMenuListener*>(menuListeners_))
        l->onOptionMenuPostPopup(this);
    invalid();
}

void COptionMenu::cancelPopup()
{
    if (!popupView_)
        return;
    // Removing the modal view calls the popup's removed(), which reaches popupClosed. If the popup
    // is not the modal view, popupClosed is called directly.
    if (auto* frame = popupView_->getFrame(); frame && frame->getModalView() == popupView_)
        frame->setModalView(nullptr);
    else
        popupClosed();
}

bool COptionMenu::selectEntry(int32_t index)
{
    auto* item = getEntry(index);
    if (!item || !item->isSelectable())
        return false;
    // Holds a reference because listeners or closing the popup may release the menu's last one.
    remember();
    bool accepted = true;
    for (auto* l : std::vector<IOptionMenuListener*>(menuListeners_))
        accepted = l->onOptionMenuSetPopupResult(this, index) && accepted;
    cancelPopup();
    if (accepted)
    {
        beginEdit();
        setValue(static_cast<float>(index));
        valueChanged();
        endEdit();
        invalid();
    }
    forget();
    return accepted;
}

CMouseEventResult COptionMenu::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton() && !buttons.isRightButton())
        return kMouseEventNotHandled;
    auto* frame = getFrame();
    if (!frame)
        return kMouseEventNotHandled;
    // The popup opens only after the event dispatch has finished. The reference keeps the menu
    // alive until the deferred call runs and releases it.
    remember();
    frame->doAfterEventProcessing(
        [this]
        {
            popup();
            forget();
        });
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

int32_t COptionMenu::onKeyDown(VstKeyCode& keyCode)
{
    if (keyCode.modifier != 0)
        return -1;
    switch (keyCode.virt)
    {
    case VKEY_RETURN:
    case VKEY_ENTER:
        popup();
        return 1;
    case VKEY_UP:
    case VKEY_DOWN:
    {
        // Arrow keys change the value directly, without opening the popup, skipping entries that
        // cannot be selected; at either end nothing changes.
        auto next = stepSelectable(static_cast<int32_t>(getValue()), keyCode.virt == VKEY_UP ? -1 : 1);
        if (next < 0)
            return 1;
        beginEdit();
        setValue(static_cast<float>(next));
        valueChanged();
        endEdit();
        invalid();
        return 1;
    }
    default:
        return -1;
    }
}

} // namespace VSTGUI
