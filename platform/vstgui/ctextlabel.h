#pragma once

#include "vstgui/cparamdisplay.h"

namespace VSTGUI
{

// A static text (no mouse handling, no callbacks). setText marks it dirty.
// Thread-safe: no (UI thread). Realtime-safe: no.
class CTextLabel : public CParamDisplay
{
public:
    enum TextTruncateMode
    {
        kTruncateNone = 0,
        kTruncateHead,
        kTruncateTail
    };

    explicit CTextLabel(const CRect& size, UTF8StringPtr text = nullptr, CBitmap* background = nullptr,
                        int32_t style = 0);

    virtual void setText(const UTF8String& text);
    const UTF8String& getText() const noexcept { return text_; }
    void setTextTruncateMode(TextTruncateMode mode);
    TextTruncateMode getTextTruncateMode() const noexcept { return truncateMode_; }
    // The text as drawn after truncation (equal to getText() when it fits or no mode is set): whole
    // characters (a letter with its accents stays whole) cut from the tail or the head, trailing or
    // leading blanks dropped, and an ellipsis in their place, as wide as fits the label minus its insets.
    UTF8String getTruncatedText() const;

    void draw(CDrawContext* context) override;

protected:
    UTF8String getDisplayText() const override;

private:
    UTF8String text_;
    TextTruncateMode truncateMode_{kTruncateNone};
    struct Truncation
    {
        bool valid{false};
        UTF8String text;
        CCoord width{0};
        const CFontDesc* font{nullptr};
        CCoord fontSize{0};
        TextTruncateMode mode{kTruncateNone};
        UTF8String result;
    };
    mutable Truncation truncatedFor_;
};

// A label whose text the user may replace by typing while it has the focus: printable keys append,
// Backspace deletes, Return ends the edit (BE, text set, VC, EE), Escape restores the old text.
// Thread-safe: no (UI thread). Realtime-safe: no.
class CTextEdit : public CTextLabel
{
public:
    CTextEdit(const CRect& size, IControlListener* listener, int32_t tag, UTF8StringPtr text = nullptr,
              CBitmap* background = nullptr, int32_t style = 0);

    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    int32_t onKeyDown(VstKeyCode& keyCode) override;
    void looseFocus() override;
    bool isEditingText() const noexcept { return editingText_; }

private:
    void finishEditing(bool commit);
    UTF8String textBeforeEdit_;
    bool editingText_{false};
};

} // namespace VSTGUI
