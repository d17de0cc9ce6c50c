// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// What the GUI test (run-ardour-gui-test.sh) needs to know about pictures:
// the plug-in's window as it expects to see it in a host, laid out at the
// size the host gives it and painted headless with a note and a link channel
// by the editor's own code; and where in Ardour's windows to click.
//
//   ardour_gui_editor_view layout WxH
//       prints "plus X Y": the middle of the stepper's + in the view
//   ardour_gui_editor_view compare WxH NOTE CHANNEL SHOT.ppm [DIFF.ppm]
//       compares the rendering of NOTE (-1: none) on CHANNEL with SHOT, a
//       binary PPM of the plug-in's own window; prints the pixels that
//       differ in the note's area and in the whole view, and writes where
//       they differ to DIFF. Exit status 0 when the whole view matches, 1
//       when it does not, 2 for an unreadable shot or a wrong size.
//   ardour_gui_editor_view boxes SHOT.ppm RRGGBB
//       prints "X Y W H" for each box at least 40 x 10 pixels filled with
//       shades of the colour (Ardour shades its processor entries top to
//       bottom), left to right
//   ardour_gui_editor_view button-row SHOT.ppm
//       prints "X Y", the middle of the first button of the first row of
//       buttons under the text area at the top of the window (the Run
//       button of Ardour's Lua window)
#include "LinkParameter.h"
#include "RozeDireradid.h"
#include "RozeDireradidEditor.h"
#include "ScopedRegionName.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace
{
struct Pixels
{
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;

    size_t index (int x, int y) const
    {
        return 3 * (static_cast<size_t> (y) * static_cast<size_t> (width) + static_cast<size_t> (x));
    }
    const unsigned char* at (int x, int y) const { return rgb.data() + index (x, y); }
};

// A binary PPM with 8-bit samples, as xwdtopnm writes it.
std::optional<Pixels> readPpm (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    Pixels p;
    in >> magic;
    auto skipComments = [&in]
    {
        in >> std::ws;
        while (in.peek() == '#')
        {
            std::string line;
            std::getline (in, line);
            in >> std::ws;
        }
    };
    skipComments();
    in >> p.width;
    skipComments();
    in >> p.height;
    skipComments();
    in >> maxValue;
    if (! in || magic != "P6" || maxValue != 255 || p.width <= 0 || p.height <= 0)
        return std::nullopt;
    in.get();
    p.rgb.resize (3 * static_cast<size_t> (p.width) * static_cast<size_t> (p.height));
    in.read (reinterpret_cast<char*> (p.rgb.data()), static_cast<std::streamsize> (p.rgb.size()));
    if (! in)
        return std::nullopt;
    return p;
}

void writePpm (const std::string& path, const Pixels& p)
{
    std::ofstream out (path, std::ios::binary);
    out << "P6\n" << p.width << " " << p.height << "\n255\n";
    out.write (reinterpret_cast<const char*> (p.rgb.data()), static_cast<std::streamsize> (p.rgb.size()));
}

bool parseSize (const std::string& text, int& width, int& height)
{
    return std::sscanf (text.c_str(), "%dx%d", &width, &height) == 2 && width > 0 && height > 0;
}

// A processor on a region of its own, never the link's, showing what the
// audio thread would have stored for the note.
struct View
{
    testcommon::ScopedRegionName name { "editor-view" };
    RozeDireradidProcessor processor { RozeDireradidProcessor::LinkOptions { name.c_str(), nowMillis } };
    RozeDireradidEditor editor { processor };

    View (int width, int height, int note, int channel)
    {
        auto* parameter = processor.apvts.getParameter (linkparameter::id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (static_cast<float> (channel)));
        processor.displayNote.store (note);
        processor.displayFrequency.store (note < 0 ? 0.0f
                                                   : 440.0f * std::pow (2.0f, static_cast<float> (note - 69) / 12.0f));
        editor.setSize (width, height);
        editor.timerCallback();
    }

    Pixels render()
    {
        juce::Image image (juce::Image::RGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
        {
            juce::Graphics g (image);
            editor.paintEntireComponent (g, true);
        }
        Pixels p;
        p.width = image.getWidth();
        p.height = image.getHeight();
        p.rgb.reserve (3 * static_cast<size_t> (p.width) * static_cast<size_t> (p.height));
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
            {
                const auto c = image.getPixelAt (x, y);
                p.rgb.push_back (c.getRed());
                p.rgb.push_back (c.getGreen());
                p.rgb.push_back (c.getBlue());
            }
        return p;
    }
};

bool samePixel (const unsigned char* a, const unsigned char* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

int usage()
{
    std::cerr << "usage: ardour_gui_editor_view layout WxH\n"
                 "       ardour_gui_editor_view compare WxH NOTE CHANNEL SHOT.ppm [DIFF.ppm]\n"
                 "       ardour_gui_editor_view boxes SHOT.ppm RRGGBB\n"
                 "       ardour_gui_editor_view button-row SHOT.ppm\n";
    return 64;
}

int layout (int width, int height)
{
    View view (width, height, -1, 1);
    const auto* stepper = view.editor.getStepper();
    if (stepper == nullptr)
        return 1;
    // The + is the upper half of the arrow column at the stepper's right edge.
    const auto bounds = stepper->getBounds();
    std::cout << "plus " << bounds.getRight() - 10 << " " << bounds.getY() + bounds.getHeight() / 4 << "\n";
    return 0;
}

int compare (int width, int height, int note, int channel, const std::string& shotPath, const std::string& diffPath)
{
    const auto shot = readPpm (shotPath);
    if (! shot)
    {
        std::cerr << "not a binary PPM: " << shotPath << "\n";
        return 2;
    }
    if (shot->width != width || shot->height != height)
    {
        std::cerr << "the shot is " << shot->width << "x" << shot->height << ", not " << width << "x" << height << "\n";
        return 2;
    }
    View view (width, height, note, channel);
    const auto expected = view.render();

    // Where the note is drawn (the editor's own layout) and the whole view.
    const juce::Rectangle<int> noteArea (0, 54, width, 52);
    int noteDiffering = 0;
    int allDiffering = 0;
    int noteInked = 0;
    Pixels diff = expected;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto* a = expected.at (x, y);
            const auto* b = shot->at (x, y);
            const bool same = a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
            auto* d = diff.rgb.data() + diff.index (x, y);
            d[0] = same ? a[0] / 4 : 255;
            d[1] = same ? a[1] / 4 : 0;
            d[2] = same ? a[2] / 4 : 255;
            allDiffering += same ? 0 : 1;
            if (noteArea.contains (x, y))
            {
                noteDiffering += same ? 0 : 1;
                // Drawn: not the panel's colour (the note's left edge is panel).
                noteInked += samePixel (a, expected.at (0, noteArea.getY())) ? 0 : 1;
            }
        }
    if (! diffPath.empty())
        writePpm (diffPath, diff);
    std::cout << "note area: " << noteDiffering << " of " << noteArea.getWidth() * noteArea.getHeight()
              << " pixels differ (" << noteInked << " drawn); whole view: " << allDiffering << " of " << width * height
              << " differ\n";
    return allDiffering == 0 && noteInked > 0 ? 0 : 1;
}

// A shade of the colour: the colour scaled by one factor, to rounding.
bool isShadeOf (const unsigned char* p, const int colour[3])
{
    const int strongest = colour[0] >= colour[1] && colour[0] >= colour[2] ? 0 : (colour[1] >= colour[2] ? 1 : 2);
    if (p[strongest] < 20 || colour[strongest] == 0)
        return false;
    const double scale = static_cast<double> (p[strongest]) / colour[strongest];
    if (scale < 0.4 || scale > 1.5)
        return false;
    for (int i = 0; i < 3; ++i)
        if (std::abs (p[i] - scale * colour[i]) > 3.0)
            return false;
    return true;
}

int boxes (const std::string& shotPath, const std::string& hex)
{
    const auto shot = readPpm (shotPath);
    unsigned int rgb = 0;
    if (! shot || hex.size() != 6 || std::sscanf (hex.c_str(), "%6x", &rgb) != 1)
    {
        std::cerr << "need a binary PPM and a colour RRGGBB\n";
        return 2;
    }
    const int colour[3] = { static_cast<int> ((rgb >> 16) & 0xff),
                            static_cast<int> ((rgb >> 8) & 0xff),
                            static_cast<int> (rgb & 0xff) };
    const auto w = shot->width;
    const auto h = shot->height;
    std::vector<char> seen (static_cast<size_t> (w) * static_cast<size_t> (h), 0);
    auto cell = [w] (int x, int y)
    { return static_cast<size_t> (y) * static_cast<size_t> (w) + static_cast<size_t> (x); };
    std::vector<juce::Rectangle<int>> found;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            if (seen[cell (x, y)] || ! isShadeOf (shot->at (x, y), colour))
                continue;
            // One region of touching pixels of the colour's shades.
            int left = x, right = x, top = y, bottom = y;
            std::vector<std::pair<int, int>> stack { { x, y } };
            seen[cell (x, y)] = 1;
            while (! stack.empty())
            {
                const auto [px, py] = stack.back();
                stack.pop_back();
                left = std::min (left, px);
                right = std::max (right, px);
                top = std::min (top, py);
                bottom = std::max (bottom, py);
                const std::pair<int, int> next[] = { { px + 1, py }, { px - 1, py }, { px, py + 1 }, { px, py - 1 } };
                for (const auto& [nx, ny] : next)
                    if (nx >= 0 && ny >= 0 && nx < w && ny < h && ! seen[cell (nx, ny)]
                        && isShadeOf (shot->at (nx, ny), colour))
                    {
                        seen[cell (nx, ny)] = 1;
                        stack.emplace_back (nx, ny);
                    }
            }
            if (right - left + 1 >= 40 && bottom - top + 1 >= 10)
                found.emplace_back (left, top, right - left + 1, bottom - top + 1);
        }
    std::sort (found.begin(),
               found.end(),
               [] (const auto& a, const auto& b)
               { return a.getX() != b.getX() ? a.getX() < b.getX() : a.getY() < b.getY(); });
    for (const auto& r : found)
        std::cout << r.getX() << " " << r.getY() << " " << r.getWidth() << " " << r.getHeight() << "\n";
    return 0;
}

int buttonRow (const std::string& shotPath)
{
    const auto shot = readPpm (shotPath);
    if (! shot || shot->height < 40 || shot->width < 40)
    {
        std::cerr << "need a binary PPM of a window\n";
        return 2;
    }
    // Down the left edge: the text area's background (its top margin), then
    // the first band taller than a line of text.
    const auto* text = shot->at (1, 1);
    int top = 1;
    int bottom = 1;
    while (bottom - top < 16)
    {
        top = bottom;
        while (top < shot->height && samePixel (shot->at (1, top), text))
            ++top;
        bottom = top;
        while (bottom < shot->height && ! samePixel (shot->at (1, bottom), text))
            ++bottom;
        if (top >= shot->height)
            return 1;
    }
    // Across the middle of the row: its background, then the first button.
    const int y = (top + bottom) / 2;
    const auto* row = shot->at (1, y);
    int left = 1;
    while (left < shot->width && samePixel (shot->at (left, y), row))
        ++left;
    int right = left + 3;
    while (right < shot->width && ! samePixel (shot->at (right, y), row))
        ++right;
    if (right >= shot->width)
        return 1;
    std::cout << (left + right) / 2 << " " << y << "\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const std::vector<std::string> args (argv + 1, argv + argc);
    int width = 0;
    int height = 0;
    if (args.size() == 2 && args[0] == "layout" && parseSize (args[1], width, height))
        return layout (width, height);
    if ((args.size() == 5 || args.size() == 6) && args[0] == "compare" && parseSize (args[1], width, height))
        return compare (
            width, height, std::stoi (args[2]), std::stoi (args[3]), args[4], args.size() == 6 ? args[5] : "");
    if (args.size() == 3 && args[0] == "boxes")
        return boxes (args[1], args[2]);
    if (args.size() == 2 && args[0] == "button-row")
        return buttonRow (args[1]);
    return usage();
}
