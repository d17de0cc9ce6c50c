// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "RozeDireradidEditor.h"

#include "CompanionAssets.h"
#include "LinkParameter.h"
#include "NoteText.h"
#include "Palette.h"
#include "RozeDireradid.h"

namespace
{
// Returns null for missing or zero-size data without trying to build a face; f() then draws with
// the framework's default face, so an absent font is drawn in the default face rather than
// failing.
juce::Typeface::Ptr typefaceFrom (const void* data, size_t size)
{
    return data != nullptr && size > 0 ? juce::Typeface::createSystemTypefaceFor (data, size) : nullptr;
}

} // namespace

// The arrays are packed in the field order of Assets (bold, mono regular, mono semibold, logo),
// each with its size cast to size_t; the aggregate initialiser depends on that order.
RozeDireradidEditor::Assets RozeDireradidEditor::Assets::embedded()
{
    using namespace CompanionAssets;
    return { SpaceGroteskBold_ttf,
             (size_t)SpaceGroteskBold_ttfSize,
             JetBrainsMonoRegular_ttf,
             (size_t)JetBrainsMonoRegular_ttfSize,
             JetBrainsMonoSemiBold_ttf,
             (size_t)JetBrainsMonoSemiBold_ttfSize,
             logomark_png,
             (size_t)logomark_pngSize };
}

// Delegates so both constructors share one setup; only the asset source differs.
RozeDireradidEditor::RozeDireradidEditor (RozeDireradidProcessor& p) : RozeDireradidEditor (p, Assets::embedded()) {}

RozeDireradidEditor::RozeDireradidEditor (RozeDireradidProcessor& p, const Assets& assets)
    : juce::AudioProcessorEditor (p), processorRef (p)
{
    // Any of these may be null; every font request goes through f(), which handles that.
    groteskBold = typefaceFrom (assets.groteskBold, assets.groteskBoldSize);
    monoRegular = typefaceFrom (assets.monoRegular, assets.monoRegularSize);
    monoSemiBold = typefaceFrom (assets.monoSemiBold, assets.monoSemiBoldSize);

    // The cache is keyed by the data's address: a reopened window reuses the decoded logo.
    if (assets.logo != nullptr && assets.logoSize > 0)
        logoImage = juce::ImageCache::getFromMemory (assets.logo, (int)assets.logoSize);

    // The stepper exists only when the link parameter is a RangedAudioParameter; otherwise
    // linkStepper stays null, resized() does no layout and getStepper() returns null.
    if (auto* linkCh = dynamic_cast<juce::RangedAudioParameter*> (processorRef.apvts.getParameter (linkparameter::id)))
    {
        linkStepper = std::make_unique<StepperBox> (*linkCh, "LINK");
        linkStepper->textColour = palette::textBright;
        // Colour and typeface are set before the box is shown because setting them triggers no
        // repaint.
        linkStepper->typeface = monoSemiBold;
        addAndMakeVisible (*linkStepper);
    }

    // setSize runs resized(), which places the stepper, so the stepper must already exist here.
    setSize (300, 200);
    // Polls displayNote about 30 times a second (every 33 ms).
    startTimer (33);
}

RozeDireradidEditor::~RozeDireradidEditor()
{
    // No tick may run on a half-destroyed editor.
    stopTimer();
}

juce::String RozeDireradidEditor::noteText (int note) { return notetext::noteName (note); }

juce::String RozeDireradidEditor::frequencyText (float frequency) { return notetext::frequencyText (frequency); }

// With no typeface, FontOptions(height) gives the default face at the requested height; otherwise
// the height is applied to the given face.
juce::Font RozeDireradidEditor::f (const juce::Typeface::Ptr& typeface, float height, float extraKerning) const
{
    if (typeface == nullptr)
        return juce::Font (juce::FontOptions (height)).withExtraKerningFactor (extraKerning);
    return juce::Font (juce::FontOptions (typeface)).withHeight (height).withExtraKerningFactor (extraKerning);
}

void RozeDireradidEditor::resized()
{
    // Without a stepper there is nothing to lay out.
    if (linkStepper == nullptr)
        return;

    const int w = getWidth();
    const int h = getHeight();
    // hr is the height above a 24-pixel footer strip, never negative. For h = 200: hr = 176, s =
    // 32, and with w = 300 the box sits at (14, 144, 112, 32). For h = 10: hr = 0, s = 0 and the
    // box has no height.
    const int hr = h - juce::jmin (h, 24);
    const int s = juce::jmin (hr, 32);
    linkStepper->setBounds (14, hr - s, juce::jmin (juce::jmax (w - 28, 0), 112), juce::jmax (s, 0));
}

void RozeDireradidEditor::timerCallback()
{
    // Only the note is compared; a bend alone shows with the next repaint.
    const auto note = processorRef.displayNote.load();
    // lastPolledNote starts at -2, so the first tick repaints for any note value other than -2.
    if (note == lastPolledNote)
        return;
    lastPolledNote = note;
    repaint();
}

void RozeDireradidEditor::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());

    g.fillAll (palette::panel);

    // Transparent at x = 24 and x = w - 24 with the accent colour at the midpoint, so the 1-pixel
    // top line fades toward both ends; for w = 300 it is fully coloured at x = 150.
    juce::ColourGradient topLine (
        juce::Colours::transparentBlack, 24.0f, 0.0f, juce::Colours::transparentBlack, w - 24.0f, 0.0f, false);
    topLine.addColour (0.5, palette::accentLine);
    g.setGradientFill (topLine);
    g.fillRect (0, 0, getWidth(), 1);

    // The logo is skipped when no data was given or decoding failed.
    if (logoImage.isValid())
    {
        g.setColour (juce::Colours::white); // full opacity; the image keeps its own colours
        g.drawImage (logoImage, { 12.0f, 13.0f, 30.0f, 21.0f }, juce::RectanglePlacement::centred);
    }

    g.setColour (palette::textBright);
    g.setFont (f (groteskBold, 17.0f, 0.0f));
    g.drawText (
        "Morovin MIDI", juce::Rectangle<float> (48.0f, 9.0f, w - 60.0f, 18.0f), juce::Justification::topLeft, true);

    g.setColour (palette::textMuted);
    g.setFont (f (monoSemiBold, 7.0f, 0.32f));
    g.drawText ("MIDI LINK COMPANION",
                juce::Rectangle<float> (49.0f, 29.0f, w - 60.0f, 9.0f),
                juce::Justification::topLeft,
                true);

    g.setColour (palette::separator);
    // The separator at y = 46 closes the header that holds the logo, title and subtitle.
    g.fillRect (0, 46, getWidth(), 1);

    // Each value is loaded once per paint, so the note text and the frequency line use the same
    // reading.
    const auto note = processorRef.displayNote.load();
    const auto frequency = processorRef.displayFrequency.load();
    // NaN fails this comparison too, so it counts as no note.
    const bool hasNote = note >= 0 && frequency > 0.0f;

    g.setColour (hasNote ? palette::textBright : palette::notePlaceholder);
    g.setFont (f (monoSemiBold, 44.0f, 0.0f));
    g.drawText (hasNote ? noteText (note) : juce::String ("--"),
                juce::Rectangle<float> (0.0f, 54.0f, w, 52.0f),
                juce::Justification::centred,
                true);

    // The frequency and the "NO NOTE" caption share this row, so exactly one of them is drawn.
    const juce::Rectangle<float> secondLine (0.0f, 110.0f, w, 14.0f);
    if (hasNote)
    {
        g.setColour (palette::frequency);
        g.setFont (f (monoRegular, 11.0f, 0.04f));
        g.drawText (frequencyText (frequency), secondLine, juce::Justification::centred, true);
    }
    else
    {
        g.setColour (palette::caption);
        g.setFont (f (monoSemiBold, 8.0f, 0.28f));
        g.drawText ("NO NOTE", secondLine, juce::Justification::centred, true);
    }

    g.setColour (palette::caption);
    g.setFont (f (monoSemiBold, 7.0f, 0.26f));
    // CharPointer_UTF8 makes juce::String read the literal's bytes as UTF-8. The box ends 14 px
    // from the right edge: for w = 300 it spans x = 182 to 286.
    g.drawText (juce::String (juce::CharPointer_UTF8 ("MIDI \xe2\x86\x92 MOROVIN")),
                juce::Rectangle<float> (w - 118.0f, 146.0f, 104.0f, 30.0f),
                juce::Justification::centredRight,
                true);

    g.setColour (palette::caption);
    g.setFont (f (monoSemiBold, 6.5f, 0.4f));
    // The footer's top sits 18 px above the bottom edge: y = 182 for h = 200.
    g.drawText ("OSTREVAN", juce::Rectangle<float> (0.0f, h - 18.0f, w, 10.0f), juce::Justification::centred, true);
}
