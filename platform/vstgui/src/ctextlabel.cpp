/*
 * Provides a text label that shows a stored string in place of a formatted value, shortening it
 * with an ellipsis when it is wider than the view. Also provides CTextEdit, which lets the user
 * type into that label. getDisplayText routes drawing through getTruncatedText, which caches its
 * last result keyed on text, width, font and mode. CTextEdit enters an editing state on a click or
 * on Return/Enter, and edits the UTF-8 string in place as keys arrive. A commit notifies listeners
 * through beginEdit, valueChanged and endEdit, while a cancel restores the text saved when editing
 * began.
 */
#include "vstgui/ctextlabel.h"

#include "vstgui/cframe.h"

#include "vstgui/graphics.h"

namespace VSTGUI
{

namespace
{
// Strips trailing spaces and tabs, so a tail ellipsis does not follow whitespace.
std::string trimRight(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    return s;
}

// Strips leading spaces and tabs from text kept after a head ellipsis.
std::string trimLeft(std::string s)
{
    size_t n = 0;
    while (n < s.size() && (s[n] == ' ' || s[n] == '\t'))
        ++n;
    return s.substr(n);
}
} // namespace

CTextLabel::CTextLabel(const CRect& size, UTF8StringPtr txt, CBitmap* background, int32_t labelStyle)
    : CParamDisplay(size, background, labelStyle), text_(txt)
{
}

void CTextLabel::setText(const UTF8String& txt)
{
    // Setting equal text leaves the view clean.
    if (text_ == txt)
        return;
    text_ = txt;
    setDirty(true);
}

void CTextLabel::setTextTruncateMode(TextTruncateMode mode)
{
    if (truncateMode_ == mode)
        return;
    truncateMode_ = mode;
    setDirty(true);
}

UTF8String CTextLabel::getTruncatedText() const
{
    auto* f = getFont() ? getFont() : kNormalFont;
    // Width left for text after the inset on both sides.
    const auto available = getWidth() - 2 * getTextInset().x;
    if (truncateMode_ == kTruncateNone || text_.empty())
        return text_;
    // Drawing asks on every paint: remember the last answer.
    if (truncatedFor_.valid && truncatedFor_.text == text_ && truncatedFor_.width == available &&
        truncatedFor_.font == f && truncatedFor_.fontSize == f->getSize() &&
        truncatedFor_.mode == truncateMode_)
        return truncatedFor_.result;
    UTF8String result = text_;
    // Text that already fits is returned unchanged, and that result is cached too.
    if (f->getStringWidth(text_) > available)
    {
        const std::string& s = text_.getString();
        const std::string dots = "\xE2\x80\xA6";
        auto cuts = getPlatformGraphics().getCutPositions(*f, s);
        // Each candidate keeps whole characters by cutting s at the stored positions, used as byte
        // offsets, and puts the ellipsis on the cut end.
        auto candidate = [&](size_t keep)
        {
            // keep: how many characters stay, counted from the end that is kept.
            return truncateMode_ == kTruncateHead ? dots + trimLeft(s.substr(cuts[cuts.size() - 1 - keep]))
                                                  : trimRight(s.substr(0, cuts[keep])) + dots;
        };
        // The widest candidate that fits, found by bisection over whole characters (width grows with
        // every character kept).
        size_t lo = 0, hi = cuts.size() >= 2 ? cuts.size() - 2 : 0;
        std::string best = dots;
        // A fitting candidate moves the search up to keep more, otherwise down. A failure at mid 0
        // ends the loop, because hi is a size_t and cannot go below zero. If nothing fits, the
        // ellipsis alone is shown.
        while (lo <= hi && !cuts.empty())
        {
            const size_t mid = lo + (hi - lo) / 2;
            std::string c = candidate(mid);
            if (f->getStringWidth(UTF8String(c)) <= available)
            {
                best = std::move(c);
                lo = mid + 1;
            }
            else if (mid == 0)
                break;
            else
                hi = mid - 1;
        }
        result = UTF8String(best);
    }
    // Recording the inputs with the result lets a later call with the same text, width, font, size
    // and mode skip all measuring.
    truncatedFor_ = {true, text_, available, f, f->getSize(), truncateMode_, result};
    return result;
}

UTF8String CTextLabel::getDisplayText() const
{
    return getTruncatedText();
}

void CTextLabel::draw(CDrawContext* context)
{
    drawBack(context);
    if (!(getStyle() & kNoTextStyle))
        drawPlatformText(context, getDisplayText());
    setDirty(false);
}

CTextEdit::CTextEdit(const CRect& size, IControlListener* listener, int32_t tag, UTF8StringPtr txt,
                     CBitmap* background, int32_t editStyle)
    : CTextLabel(size, txt, background, editStyle)
{
    // Listener and tag are set here because the CTextLabel constructor takes neither.
    setListener(listener);
    tag_ = tag;
    setWantsFocus(true);
}

CMouseEventResult CTextEdit::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton())
        return kMouseEventNotHandled;
    // A click starts editing and saves the text for Escape; a click while already editing changes
    // nothing.
    if (!editingText_)
    {
        textBeforeEdit_ = getText();
        editingText_ = true;
        invalid();
    }
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

int32_t CTextEdit::onKeyDown(VstKeyCode& keyCode)
{
    if (!editingText_)
    {
        if (keyCode.virt == VKEY_RETURN || keyCode.virt == VKEY_ENTER)
        {
            textBeforeEdit_ = getText();
            editingText_ = true;
            return 1;
        }
        return -1;
    }
    switch (keyCode.virt)
    {
    case VKEY_RETURN:
    case VKEY_ENTER:
        finishEditing(true);
        return 1;
    case VKEY_ESCAPE:
        finishEditing(false);
        return 1;
    case VKEY_BACK:
    {
        std::string s = getText().getString();
        // UTF-8 continuation bytes have the form 10xxxxxx; popping them and then one lead byte
        // removes one whole character, e.g. é stored as C3 A9 loses A9, then C3.
        while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80)
            s.pop_back();
        if (!s.empty())
            s.pop_back();
        setText(UTF8String(std::move(s)));
        return 1;
    }
    default:
        break;
    }
    // Only code points from space up to the Unicode maximum are appended.
    if (keyCode.virt == VKEY_NONE && keyCode.character >= 0x20 && keyCode.character < 0x110000)
    {
        std::string s = getText().getString();
        auto c = static_cast<uint32_t>(keyCode.character);
        if (c < 0x80)
            s += static_cast<char>(c);
        else if (c < 0x800)
        {
            // Encodes the code point as UTF-8; e.g. U+00E9 is below 0x800, so it becomes 0xC0 | 3
            // = C3 followed by 0x80 | 0x29 = A9.
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
        else
        {
            s += static_cast<char>(0xF0 | (c >> 18));
            s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
        setText(UTF8String(std::move(s)));
        return 1;
    }
    return -1;
}

void CTextEdit::looseFocus()
{
    // Leaving the field commits the typed text rather than discarding it.
    if (editingText_)
        finishEditing(true);
    CTextLabel::looseFocus();
}

void CTextEdit::finishEditing(bool commit)
{
    editingText_ = false;
    if (!commit)
    {
        // A cancel restores the saved text without notifying listeners.
        setText(textBeforeEdit_);
        return;
    }
    beginEdit();
    valueChanged();
    endEdit();
    invalid();
}

} // namespace VSTGUI
