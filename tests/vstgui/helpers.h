#pragma once

#include "vstgui/vstgui.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace VSTGUI::test
{

// Records listener callbacks as "BE", "VC(<value>)", "EE".
class Recorder : public IControlListener
{
public:
    void valueChanged(CControl* control) override;
    void controlBeginEdit(CControl* control) override { log.push_back("BE"); }
    void controlEndEdit(CControl* control) override { log.push_back("EE"); }
    std::string joined() const;
    void clear() { log.clear(); }

    std::vector<std::string> log;
};

// Installs a manual run loop for the test's lifetime and restores the previous one.
class RunLoopScope
{
public:
    RunLoopScope();
    ~RunLoopScope();
    ManualRunLoop& loop() { return *manual; }

private:
    std::shared_ptr<ManualRunLoop> manual;
    std::shared_ptr<IRunLoop> previous;
};

// An open offscreen frame of the given size (transparent), released when the fixture ends.
class OpenFrame
{
public:
    explicit OpenFrame(CCoord width = 200, CCoord height = 100, VSTGUIEditorInterface* editor = nullptr);
    ~OpenFrame();
    CFrame* operator->() const { return frame; }
    CFrame* get() const { return frame; }
    OffscreenFrame& offscreen() const { return *getOffscreenFrame(frame); }

    // Synthetic pointer events in frame coordinates.
    CMouseEventResult down(CCoord x, CCoord y, int32_t buttons = kLButton);
    CMouseEventResult move(CCoord x, CCoord y, int32_t buttons = kLButton);
    CMouseEventResult up(CCoord x, CCoord y, int32_t buttons = kLButton);
    void click(CCoord x, CCoord y, int32_t buttons = kLButton);
    bool key(uint8_t virt, bool down = true);

private:
    CFrame* frame;
};

// A fresh temporary folder, removed at the end.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return dir; }
    std::string file(const std::string& name) const { return (dir / name).string(); }

private:
    std::filesystem::path dir;
};

// Writes a PNG of stacked solid bands (top to bottom), each `bandHeight` high.
void writeBandsPNG(const std::string& path, int width, int bandHeight, const std::vector<CColor>& bands);
// Reads a file's bytes.
std::string readFile(const std::string& path);
// Whether any pixel in `rect` is within `tolerance` of `color` (per channel, alpha ignored).
bool anyPixelNear(const OffscreenFrame& frame, const CRect& rect, const CColor& color, int tolerance = 16);
// Whether two colours are within `tolerance` per channel (alpha included).
bool near(const CColor& a, const CColor& b, int tolerance = 3);

} // namespace VSTGUI::test
