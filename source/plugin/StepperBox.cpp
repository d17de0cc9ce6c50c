// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "StepperBox.h"

namespace
{
// Clicks with x beyond width minus this value step the value, and the text is centred in the space
// to its left.
constexpr float arrowColumnWidth = 20.0f;
// Pixels of vertical drag per step.
constexpr float dragStepPixels = 9.0f;
} // namespace

// The attachment reports every change of the parameter, whether from this box or the host, rounded
// to an int and followed by a repaint.
StepperBox::StepperBox (juce::RangedAudioParameter& p, juce::String text)
    : parameter (p)
    , attachment (p,
                  [this] (float newValue)
                  {
                      value = juce::roundToInt (newValue);
                      repaint();
                  })
    , label (std::move (text))
    , minValue (juce::roundToInt (parameter.getNormalisableRange().start))
    , maxValue (juce::roundToInt (parameter.getNormalisableRange().end))
{
    // Pulls the parameter's current value, so the first paint shows it rather than the default of
    // 1.
    attachment.sendInitialUpdate();
}

StepperBox::~StepperBox() = default;

// Keeps results within the parameter's range, e.g. for 1..32: 0 gives 1 and 40 gives 32.
int StepperBox::clamp (int candidate) const noexcept
{
    return candidate < minValue ? minValue : juce::jmin (candidate, maxValue);
}

// Equal values are skipped so no empty gesture reaches the host.
void StepperBox::write (int newValue)
{
    // The value comes back through the attachment's callback before this returns.
    if (newValue != value)
        attachment.setValueAsCompleteGesture (static_cast<float> (newValue));
}

void StepperBox::mouseDown (const juce::MouseEvent& e)
{
    const auto pos = e.position;
    if (pos.x > static_cast<float> (getWidth()) - arrowColumnWidth)
    {
        // The upper half steps up, the lower half down: for h = 32, y < 16 gives +1.
        const int step = pos.y < static_cast<float> (getHeight()) * 0.5f ? 1 : -1;
        write (clamp (value + step));
    }
    // Recorded after any arrow step, so a drag continues from the stepped value.
    dragStartValue = value;
    dragStartY = pos.y;
}

void StepperBox::mouseDrag (const juce::MouseEvent& e)
{
    // Upward movement is positive and truncates toward zero: 17 px up gives 1 step, 8 px down
    // gives 0, 18 px down gives -2.
    const auto steps = static_cast<int> ((dragStartY - e.position.y) / dragStepPixels);
    write (clamp (dragStartValue + steps));
}

void StepperBox::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Vertical wheel movement wins, with horizontal as the fallback; only the sign is used, so
    // each event moves one step.
    const auto delta = ! juce::exactlyEqual (wheel.deltaY, 0.0f) ? wheel.deltaY : wheel.deltaX;
    if (juce::exactlyEqual (delta, 0.0f))
        return;
    write (clamp (value + (delta > 0.0f ? 1 : -1)));
}

void StepperBox::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());

    g.setColour (palette::outline);
    // The 0.75 inset keeps the 1.2-wide stroke inside the bounds; jmax stops sizes going negative.
    g.drawRoundedRectangle ({ 0.75f, 0.75f, juce::jmax (w - 1.5f, 0.0f), juce::jmax (h - 1.5f, 0.0f) }, 7.0f, 1.2f);

    // An empty label shows the number alone; otherwise, e.g., "LINK 5".
    const auto text = label.isNotEmpty() ? label + " " + juce::String (value) : juce::String (value);
    g.setColour (textColour);
    if (typeface != nullptr)
        g.setFont (juce::Font (juce::FontOptions (typeface)).withHeight (9.5f).withExtraKerningFactor (0.06f));
    else
        g.setFont (juce::Font (juce::FontOptions (11.0f, juce::Font::bold)));
    g.drawText (text,
                juce::Rectangle<float> (0.0f, 0.0f, juce::jmax (w - arrowColumnWidth, 0.0f), h),
                juce::Justification::centred,
                true);

    g.setColour (palette::textMuted);
    if (typeface != nullptr)
        g.setFont (juce::Font (juce::FontOptions (typeface)).withHeight (6.5f));
    else
        g.setFont (juce::Font (juce::FontOptions (7.0f, juce::Font::plain)));

    // On a box narrower than the column, the arrows take the whole width.
    const auto columnWidth = juce::jmin (arrowColumnWidth, w);
    auto column = juce::Rectangle<float> (w - columnWidth, 4.0f, columnWidth, juce::jmax (h - 8.0f, 0.0f));
    // The upper half of the column (inside 4 px top and bottom margins) holds the up arrow, and
    // the rest holds the down arrow.
    const auto upper = column.removeFromTop (column.getHeight() * 0.5f);
    g.drawText (juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xb2")), upper, juce::Justification::centred, true);
    g.drawText (juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xbc")), column, juce::Justification::centred, true);
}
