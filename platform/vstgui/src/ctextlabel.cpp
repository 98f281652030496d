#include "vstgui/ctextlabel.h"

#include "vstgui/cframe.h"

namespace VSTGUI
{

namespace
{
// Byte offsets of the code points of a UTF-8 string.
std::vector<size_t> codePointStarts(const std::string& s)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    return starts;
}
} // namespace

CTextLabel::CTextLabel(const CRect& size, UTF8StringPtr txt, CBitmap* background, int32_t labelStyle)
    : CParamDisplay(size, background, labelStyle), text_(txt)
{
}

void CTextLabel::setText(const UTF8String& txt)
{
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
    const auto available = getWidth() - 2 * getTextInset().x;
    if (truncateMode_ == kTruncateNone || text_.empty() || f->getStringWidth(text_) <= available)
        return text_;
    const std::string& s = text_.getString();
    const std::string dots = "\xE2\x80\xA6";
    auto starts = codePointStarts(s);
    // Drop code points from one end until the rest plus the ellipsis fits.
    for (size_t drop = 1; drop < starts.size(); ++drop)
    {
        std::string candidate = truncateMode_ == kTruncateHead
                                    ? dots + s.substr(starts[drop])
                                    : s.substr(0, starts[starts.size() - drop]) + dots;
        if (f->getStringWidth(candidate) <= available)
            return UTF8String(candidate);
    }
    return UTF8String(dots);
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
    setListener(listener);
    tag_ = tag;
    setWantsFocus(true);
}

CMouseEventResult CTextEdit::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton())
        return kMouseEventNotHandled;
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
    if (keyCode.virt == VKEY_NONE && keyCode.character >= 0x20 && keyCode.character < 0x110000)
    {
        std::string s = getText().getString();
        auto c = static_cast<uint32_t>(keyCode.character);
        if (c < 0x80)
            s += static_cast<char>(c);
        else if (c < 0x800)
        {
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
    if (editingText_)
        finishEditing(true);
    CTextLabel::looseFocus();
}

void CTextEdit::finishEditing(bool commit)
{
    editingText_ = false;
    if (!commit)
    {
        setText(textBeforeEdit_);
        return;
    }
    beginEdit();
    valueChanged();
    endEdit();
    invalid();
}

} // namespace VSTGUI
