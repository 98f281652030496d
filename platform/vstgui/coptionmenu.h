#pragma once

#include "vstgui/cparamdisplay.h"

#include <vector>

namespace VSTGUI
{

class COptionMenu;

// One entry of a COptionMenu. Reference counted; the menu owns its items.
class CMenuItem : public CBaseObject
{
public:
    enum Flags : int32_t
    {
        kNoFlags = 0,
        kDisabled = 1 << 0,
        kTitle = 1 << 1,
        kChecked = 1 << 2,
        kSeparator = 1 << 3,
    };

    explicit CMenuItem(const UTF8String& title, int32_t flags = kNoFlags, COptionMenu* submenu = nullptr);
    ~CMenuItem() noexcept override;

    const UTF8String& getTitle() const noexcept { return title_; }
    void setTitle(const UTF8String& newTitle) { title_ = newTitle; }
    int32_t getFlags() const noexcept { return flags_; }
    void setEnabled(bool state);
    void setChecked(bool state);
    bool isEnabled() const noexcept { return !(flags_ & kDisabled); }
    bool isChecked() const noexcept { return (flags_ & kChecked) != 0; }
    bool isTitle() const noexcept { return (flags_ & kTitle) != 0; }
    bool isSeparator() const noexcept { return (flags_ & kSeparator) != 0; }
    // Whether the user can choose it.
    bool isSelectable() const noexcept { return isEnabled() && !isTitle() && !isSeparator(); }
    COptionMenu* getSubmenu() const noexcept { return submenu_; }
    void setTag(int32_t t) noexcept { tag_ = t; }
    int32_t getTag() const noexcept { return tag_; }

private:
    UTF8String title_;
    int32_t flags_;
    COptionMenu* submenu_{nullptr};
    int32_t tag_{-1};
};

// May veto a choice made in the popup.
class IOptionMenuListener
{
public:
    virtual ~IOptionMenuListener() noexcept = default;
    virtual void onOptionMenuPrePopup(COptionMenu* menu) {}
    virtual void onOptionMenuPostPopup(COptionMenu* menu) {}
    // Return false to veto the choice of entry `index`.
    virtual bool onOptionMenuSetPopupResult(COptionMenu* menu, int32_t index) { return true; }
};

// A menu button. Entries come from code only. The value is the index of the current entry, separators
// included; min is 0 and max is count - 1 (normalized = index / (count - 1)). setValue rounds and ignores
// out-of-range values.
// Mouse: a left or right press schedules the popup for after the current event and returns
// kMouseDownEventHandledButDontNeedMovedOrUpEvents. The popup is a modal overlay drawn inside the frame,
// below the control (with kPopupStyle shifted so the current item covers the control), at least as wide
// as the control and kept 6 px inside the frame. Choosing an item: BE, value set, VC, EE; cancelling
// (Escape or a click outside) calls nothing. Return opens it; Up/Down step to the previous/next selectable
// entry with BE/VC/EE. Wants focus by default. Thread-safe: no (UI thread). Realtime-safe: no.
class COptionMenu : public CParamDisplay
{
public:
    COptionMenu(const CRect& size, IControlListener* listener = nullptr, int32_t tag = -1,
                CBitmap* background = nullptr, CBitmap* backgroundWhenClicked = nullptr, int32_t style = 0);
    COptionMenu();
    ~COptionMenu() noexcept override;

    // Title "-" adds a separator. index < 0 or past the end appends, else inserts. The menu owns the item.
    CMenuItem* addEntry(const UTF8String& title, int32_t index = -1, int32_t itemFlags = CMenuItem::kNoFlags);
    // Takes over the caller's reference of `item`.
    CMenuItem* addEntry(CMenuItem* item, int32_t index = -1);
    // Adds a submenu entry (the menu remembers the submenu).
    CMenuItem* addEntry(COptionMenu* submenu, UTF8StringPtr title);
    CMenuItem* addSeparator(int32_t index = -1);
    bool removeEntry(int32_t index);
    bool removeAllEntry();
    bool checkEntry(int32_t index, bool state);
    bool checkEntryAlone(int32_t index);
    CMenuItem* getEntry(int32_t index) const;
    int32_t getNbEntries() const noexcept { return static_cast<int32_t>(items_.size()); }
    // The current index; without countSeparator, separators before it are not counted.
    int32_t getCurrentIndex(bool countSeparator = false) const;
    CMenuItem* getCurrent() const;
    // Sets the current entry (index counted with separators unless countSeparator is false).
    bool setCurrent(int32_t index, bool countSeparator = true);

    void setValue(float value) override;
    float getMin() const override { return 0.f; }
    float getMax() const override;

    void setBackgroundWhenClicked(CBitmap* bitmap);
    CBitmap* getBackgroundWhenClicked() const noexcept { return bgWhenClick_; }

    void registerOptionMenuListener(IOptionMenuListener* l);
    void unregisterOptionMenuListener(IOptionMenuListener* l);

    // Opens the popup now (needs an open frame); returns false if it cannot.
    bool popup();
    bool isPopupOpen() const noexcept { return popupView_ != nullptr; }
    // Chooses entry `index` as if clicked in the popup (listener veto, then BE, set, VC, EE).
    // Returns false for an entry that cannot be chosen or a veto.
    bool selectEntry(int32_t index);
    // Closes the popup without a choice.
    void cancelPopup();

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    int32_t onKeyDown(VstKeyCode& keyCode) override;

protected:
    UTF8String getDisplayText() const override;
    void beforeDelete() override;

private:
    class PopupView;
    friend class PopupView;
    void popupClosed();
    int32_t stepSelectable(int32_t from, int32_t direction) const;

    std::vector<CMenuItem*> items_;
    std::vector<IOptionMenuListener*> menuListeners_;
    SharedPointer<CBitmap> bgWhenClick_;
    PopupView* popupView_{nullptr};
};

} // namespace VSTGUI
