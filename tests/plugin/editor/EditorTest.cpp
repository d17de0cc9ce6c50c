// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// The window: its repaint rule, its layout, and what it paints, checked at
// pixels of a headless software rendering.
#include "plugin/editor/EditorTestSupport.h"

#include "RozeDireradidEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace editortest;

namespace
{
// Counts the repaints a component asks for.
struct RepaintCounter : juce::CachedComponentImage
{
    // Installed as the editor's cached image, JUCE sends it the repaint requests, so counting
    // `invalidate` and `invalidateAll` counts repaints without painting anything.
    int repaints = 0;
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++repaints;
        return true;
    }
    bool invalidate (const juce::Rectangle<int>&) override
    {
        ++repaints;
        return true;
    }
    void releaseResources() override {}
};

// Pairs a processor on a private region with an editor over it. `show()` feeds the processor's
// display atomics and `render()` paints the editor into a software image.
struct Window
{
    PrivateProcessor owner;
    // Members initialise in declaration order: `owner`, then `p`, then `editor`. The editor's
    // constructor therefore already receives a live processor.
    RozeDireradidProcessor& p = owner.processor;
    std::unique_ptr<RozeDireradidEditor> editor;

    Window() : editor (std::make_unique<RozeDireradidEditor> (p)) {}
    explicit Window (const RozeDireradidEditor::Assets& assets)
        : editor (std::make_unique<RozeDireradidEditor> (p, assets))
    {
    }

    // Only stores into the atomics. Nothing on screen changes until a timer tick or a `render()`
    // reads them.
    void show (int note, float frequency)
    {
        p.displayNote.store (note);
        p.displayFrequency.store (frequency);
    }

    // The image is cleared to transparent and scaled as a whole, so scale 2 on the 300x200 window
    // gives a 600x400 image with every drawing doubled.
    juce::Image render (int scale = 1)
    {
        juce::Image image (juce::Image::ARGB,
                           editor->getWidth() * scale,
                           editor->getHeight() * scale,
                           true,
                           juce::SoftwareImageType());
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale ((float)scale));
        editor->paintEntireComponent (g, true);
        return image;
    }
};

juce::uint32 argb (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getARGB(); }

// The largest difference over red, green and blue, ignoring alpha. For example, 08,08,0C against
// 0A,08,0C gives 2.
int channelDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()),
                       std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()));
}

// The pixel of the area nearest to the colour, and how near it is.
int nearest (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    // Starts at 255, the largest possible distance, so an empty area reports 255.
    int best = 255;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            best = juce::jmin (best, channelDistance (image.getPixelAt (x, y), colour));
    return best;
}

// Pixels of the area that differ from the panel.
int inked (const juce::Image& image, juce::Rectangle<int> area)
{
    // Any exact mismatch with the panel colour counts, so faint anti-aliased edges count as ink
    // too.
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += argb (image, x, y) != 0xFF08080Cu ? 1 : 0;
    return count;
}

const juce::Colour panel (0xFF08080Cu);
// The tests read `noteArea` for the large note name and `secondArea` for the line below it, which
// holds either the frequency or the grey no-note text.
const juce::Rectangle<int> noteArea (0, 54, 300, 52);
const juce::Rectangle<int> secondArea (0, 110, 300, 14);
} // namespace

TEST (Editor, FixedSizeAndStepperPlace)
{
    Window w;
    EXPECT_EQ (w.editor->getWidth(), 300);
    EXPECT_EQ (w.editor->getHeight(), 200);
    EXPECT_FALSE (w.editor->isResizable());
    ASSERT_NE (w.editor->getStepper(), nullptr);
    EXPECT_EQ (w.editor->getStepper()->getBounds(), juce::Rectangle<int> (14, 144, 112, 32));
    EXPECT_EQ (w.editor->getStepper()->textColour, juce::Colour (0xFFF4F4F7u));
    EXPECT_NE (w.editor->getStepper()->typeface, nullptr);
    EXPECT_TRUE (w.editor->getStepper()->isVisible());
    EXPECT_TRUE (w.editor->isTimerRunning());
    EXPECT_EQ (w.editor->getTimerInterval(), 33);
}

// The expected bounds match a box at (14, h − 56), up to 112 wide and 32 high, then cut to the
// window. Height 40 puts its top at −16 and leaves 16 rows; width 20 leaves 20 − 28, clamped to 0.
TEST (Editor, StepperLayoutAtOtherSizes)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> expected;
    };
    const Case cases[] = {
        { 300, 200, { 14, 144, 112, 32 } }, { 100, 200, { 14, 144, 72, 32 } }, { 20, 200, { 14, 144, 0, 32 } },
        { 300, 40, { 14, 0, 112, 16 } },    { 300, 10, { 14, 0, 112, 0 } },    { 1000, 1000, { 14, 944, 112, 32 } },
    };
    // One window is resized through every case, so each expected layout must depend on the current
    // size alone.
    Window w;
    for (const auto& c : cases)
    {
        w.editor->setSize (c.w, c.h);
        EXPECT_EQ (w.editor->getStepper()->getBounds(), c.expected) << c.w << "x" << c.h;
    }
}

// A tick repaints only when the polled note differs from the last one seen. Frequency changes
// alone are ignored, and a change undone before the tick is never noticed.
TEST (Editor, TimerRepaintsOnlyWhenTheNoteChanges)
{
    Window w;
    // JUCE drops repaint requests from an invisible component, so without this the counter would
    // stay at zero.
    w.editor->setVisible (true);
    // The component takes ownership of its cached image, so the raw `new` is never deleted here.
    auto* counter = new RepaintCounter();
    w.editor->setCachedComponentImage (counter);
    auto tick = [&]
    {
        const int before = counter->repaints;
        w.editor->timerCallback();
        return counter->repaints - before;
    };

    w.show (-1, 0.0f);
    EXPECT_EQ (tick(), 1) << "the first tick always repaints";
    EXPECT_EQ (tick(), 0);
    w.show (60, 261.6f);
    EXPECT_EQ (tick(), 1);
    EXPECT_EQ (tick(), 0);
    w.show (60, 270.0f);
    EXPECT_EQ (tick(), 0) << "a bend alone does not repaint";
    w.show (62, 293.7f);
    w.show (60, 261.6f);
    EXPECT_EQ (tick(), 0) << "a change and back within one period";
    w.show (62, 293.7f);
    EXPECT_EQ (tick(), 1);
    EXPECT_EQ (w.editor->getLastPolledNote(), 62);
}

TEST (Editor, PanelTopLineAndSeparator)
{
    Window w;
    w.show (69, 440.0f);
    const auto image = w.render();

    EXPECT_EQ (argb (image, 5, 100), 0xFF08080Cu);
    EXPECT_EQ (argb (image, 299, 199), 0xFF08080Cu);

    // The top line: transparent up to 24 pixels from each side, amber at half alpha in the middle.
    for (int x : { 0, 10, 24, 276, 290, 299 })
        EXPECT_EQ (argb (image, x, 0), 0xFF08080Cu) << x;
    const auto middle = image.getPixelAt (150, 0);
    // Amber at alpha 128 composited over the panel. A tolerance of 2 allows for rounding in the
    // blend.
    EXPECT_LE (channelDistance (middle, panel.interpolatedWith (juce::Colour (0xFFD9A441u), 128.0f / 255.0f)), 2);
    // x = 60 lies in the fade between the transparent ends and the middle, so it must sit closer
    // to the panel colour than the middle does.
    EXPECT_LT (channelDistance (image.getPixelAt (60, 0), panel), channelDistance (middle, panel));
    EXPECT_EQ (argb (image, 150, 1), 0xFF08080Cu);

    // The separator: white at alpha 0x0F across the whole width, one pixel high.
    const auto separator = panel.interpolatedWith (juce::Colours::white, 15.0f / 255.0f);
    for (int x : { 0, 150, 299 })
        EXPECT_LE (channelDistance (image.getPixelAt (x, 46), separator), 1) << x;
    EXPECT_EQ (argb (image, 5, 45), 0xFF08080Cu);
    EXPECT_EQ (argb (image, 5, 47), 0xFF08080Cu);

    // Logo, title and subtitle are drawn in the header; nothing outside the drawn areas.
    EXPECT_GT (inked (image, { 12, 13, 30, 21 }), 20);
    EXPECT_GT (inked (image, { 48, 9, 240, 18 }), 50);
    EXPECT_GT (inked (image, { 49, 29, 240, 9 }), 20);
    EXPECT_EQ (nearest (image, { 48, 9, 240, 18 }, juce::Colour (0xFFF4F4F7u)), 0);
    // Rows 127–141, between the frequency line and the stepper, must be untouched. Rows 182–191
    // need some ink, and the last seven rows must be bare panel.
    EXPECT_EQ (inked (image, { 0, 127, 300, 15 }), 0);
    EXPECT_GT (inked (image, { 0, 182, 300, 10 }), 10);
    EXPECT_EQ (inked (image, { 0, 193, 300, 7 }), 0);
}

TEST (Editor, NoteAndFrequencyColours)
{
    Window w;
    w.show (60, 261.6256f);
    auto image = w.render();
    EXPECT_EQ (nearest (image, noteArea, juce::Colour (0xFFF4F4F7u)), 0);
    // Small anti-aliased text may never reach its exact colour, hence the tolerance of 12 instead
    // of 0.
    EXPECT_LE (nearest (image, secondArea, juce::Colour (0xFFA87DE8u)), 12);
    EXPECT_GT (nearest (image, secondArea, juce::Colour (0xFF55555Fu)), 12) << "no NO NOTE grey";

    w.show (-1, 0.0f);
    image = w.render();
    EXPECT_EQ (nearest (image, noteArea, juce::Colour (0xFF2E2E38u)), 0);
    EXPECT_GT (nearest (image, noteArea, juce::Colour (0xFFF4F4F7u)), 100);
    EXPECT_LE (nearest (image, secondArea, juce::Colour (0xFF55555Fu)), 10) << "small type never covers a whole pixel";
    EXPECT_GT (nearest (image, secondArea, juce::Colour (0xFFA87DE8u)), 60);
}

// Every invalid pair (note −1 with a frequency, or a note with zero, negative or NaN frequency)
// must render pixel for pixel like note −1 at 0 Hz.
TEST (Editor, EveryKindOfNoNoteLooksTheSame)
{
    Window w;
    w.show (-1, 0.0f);
    const auto reference = w.render();
    const std::pair<int, float> cases[] = {
        { -1, 440.0f }, { 64, 0.0f }, { 64, -3.0f }, { 64, std::numeric_limits<float>::quiet_NaN() }
    };
    for (auto [note, frequency] : cases)
    {
        w.show (note, frequency);
        const auto image = w.render();
        int differing = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x)
                differing += argb (image, x, y) != argb (reference, x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0) << note << " " << frequency;
    }
}

TEST (Editor, NoteNamesAndFrequencyTexts)
{
    const std::pair<int, const char*> names[] = {
        { 0, "C-1" }, { 60, "C4" }, { 61, "C#4" }, { 69, "A4" }, { 127, "G9" }
    };
    for (auto [note, text] : names)
        EXPECT_EQ (RozeDireradidEditor::noteText (note), text);

    const std::pair<float, const char*> frequencies[] = {
        { 440.0f, "440.0 Hz" },      { 261.6256f, "261.6 Hz" },   { 27.5f, "27.5 Hz" },
        { 12543.86f, "12543.9 Hz" }, { 12543.84f, "12543.8 Hz" }, { 8.1758f, "8.2 Hz" },
    };
    for (auto [frequency, text] : frequencies)
        EXPECT_EQ (RozeDireradidEditor::frequencyText (frequency), text);
}

// Compares only the rows of the note band, over the full width.
TEST (Editor, DifferentNotesPaintDifferently)
{
    Window w;
    w.show (60, 261.6256f);
    const auto c4 = w.render();
    w.show (61, 277.18f);
    const auto cs4 = w.render();
    int differing = 0;
    for (int y = noteArea.getY(); y < noteArea.getBottom(); ++y)
        for (int x = 0; x < 300; ++x)
            differing += argb (c4, x, y) != argb (cs4, x, y) ? 1 : 0;
    EXPECT_GT (differing, 20);
}

// Every font and the logo get bytes that do not decode. The stepper then has no typeface, and `f`
// with a null typeface still honours the requested height and kerning.
TEST (Editor, MissingTypefacesFallBackToTheDefaultFont)
{
    auto assets = RozeDireradidEditor::Assets::embedded();
    const char junk[] = "not a font";
    assets.groteskBold = assets.monoRegular = assets.monoSemiBold = junk;
    assets.groteskBoldSize = assets.monoRegularSize = assets.monoSemiBoldSize = sizeof (junk);
    assets.logo = junk;
    assets.logoSize = sizeof (junk);

    Window w (assets);
    ASSERT_NE (w.editor->getStepper(), nullptr);
    EXPECT_EQ (w.editor->getStepper()->typeface, nullptr);
    const auto font = w.editor->f (nullptr, 17.0f, 0.1f);
    EXPECT_EQ (font.getHeight(), 17.0f);
    EXPECT_EQ (font.getExtraKerningFactor(), 0.1f);

    w.show (69, 440.0f);
    const auto image = w.render();
    EXPECT_EQ (inked (image, { 12, 13, 30, 21 }), 0) << "no logo";
    EXPECT_EQ (nearest (image, noteArea, juce::Colour (0xFFF4F4F7u)), 0) << "the note is still drawn";
    EXPECT_GT (inked (image, secondArea), 10);
}

// The README shows this rendering at twice the size: MOROVIN_SCREENSHOT names
// where it goes, else a scratch file. Either way it is read back as a picture
// of the window, pixel for pixel.
TEST (Editor, WritesTheScreenshot)
{
    // `getenv` returns null when the variable is unset, and the scratch file is used instead. The
    // TemporaryFile deletes its file when the test ends.
    const auto* target = std::getenv ("MOROVIN_SCREENSHOT");
    const juce::TemporaryFile scratch (".png");
    const auto file = target != nullptr ? juce::File (target) : scratch.getFile();
    Window w;
    w.show (69, 440.0f);
    const auto image = w.render (2);
    // A JUCE FileOutputStream appends to an existing file, so the old file is removed first to
    // stop a stale image staying in front.
    file.deleteFile();
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }

    const auto read = juce::ImageFileFormat::loadFrom (file);
    ASSERT_TRUE (read.isValid());
    ASSERT_EQ (read.getWidth(), 600);
    ASSERT_EQ (read.getHeight(), 400);
    // The corner, centre and text-area samples must survive the PNG round trip exactly.
    for (const auto& at : { juce::Point<int> { 5, 5 }, { 300, 200 }, { 599, 399 }, { 120, 250 } })
        EXPECT_EQ (read.getPixelAt (at.x, at.y).getARGB(), image.getPixelAt (at.x, at.y).getARGB()) << at.toString();
}
