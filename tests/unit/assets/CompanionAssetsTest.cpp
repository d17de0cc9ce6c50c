// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// The embedded fonts and logo: the generated tables, the bytes against the
// files in assets/, and the two look-ups.

#include "CompanionAssets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// The hash the resource lookup is keyed on: hash * 31 + byte, modulo 2^32.
// The lookup takes bytes as signed char; signExtend = false gives the variant
// that reads them as unsigned, to build names that tell the two apart.
std::uint32_t lookupHash (const char* name, bool signExtend = true)
{
    std::uint32_t hash = 0;

    for (auto* p = reinterpret_cast<const unsigned char*> (name); *p != 0; ++p)
    {
        const int byte = signExtend && *p >= 0x80 ? static_cast<int> (*p) - 256 : static_cast<int> (*p);
        hash = hash * 31u + static_cast<std::uint32_t> (byte);
    }

    return hash;
}

struct Asset
{
    const char* identifier;
    const char* filename;
    std::uint32_t hash;
    const char* const* data;
    int size;
};

const Asset assets[] = {
    { "logomark_png", "logo-mark.png", 0x7009A462u, &CompanionAssets::logomark_png, CompanionAssets::logomark_pngSize },
    { "SpaceGroteskBold_ttf",
      "SpaceGrotesk-Bold.ttf",
      0x1121D9F3u,
      &CompanionAssets::SpaceGroteskBold_ttf,
      CompanionAssets::SpaceGroteskBold_ttfSize },
    { "JetBrainsMonoRegular_ttf",
      "JetBrainsMono-Regular.ttf",
      0xFC4B58EAu,
      &CompanionAssets::JetBrainsMonoRegular_ttf,
      CompanionAssets::JetBrainsMonoRegular_ttfSize },
    { "JetBrainsMonoSemiBold_ttf",
      "JetBrainsMono-SemiBold.ttf",
      0x2AFA9573u,
      &CompanionAssets::JetBrainsMonoSemiBold_ttf,
      CompanionAssets::JetBrainsMonoSemiBold_ttfSize },
};

constexpr int numAssets = static_cast<int> (sizeof (assets) / sizeof (assets[0]));

std::vector<unsigned char> readAssetFile (const char* filename)
{
    std::ifstream in (std::string (MOROVIN_ASSETS_DIR) + "/" + filename, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

std::vector<unsigned char> embeddedBytes (const char* identifier)
{
    int size = 0;
    auto* data = reinterpret_cast<const unsigned char*> (CompanionAssets::getNamedResource (identifier, size));

    if (data == nullptr || size <= 0)
        return {};

    return { data, data + size };
}

std::uint32_t readBigEndian32 (const std::vector<unsigned char>& bytes, std::size_t offset)
{
    return (std::uint32_t { bytes.at (offset) } << 24) | (std::uint32_t { bytes.at (offset + 1) } << 16)
           | (std::uint32_t { bytes.at (offset + 2) } << 8) | std::uint32_t { bytes.at (offset + 3) };
}
} // namespace

TEST (CompanionAssets, TablesListTheResourcesInOrder)
{
    ASSERT_EQ (CompanionAssets::namedResourceListSize, numAssets);

    for (int i = 0; i < numAssets; ++i)
    {
        SCOPED_TRACE (assets[i].identifier);
        EXPECT_STREQ (CompanionAssets::namedResourceList[i], assets[i].identifier);
        EXPECT_STREQ (CompanionAssets::originalFilenames[i], assets[i].filename);
        EXPECT_EQ (lookupHash (assets[i].identifier), assets[i].hash);
    }
}

TEST (CompanionAssets, EachIdentifierGivesTheFileUnchanged)
{
    for (const auto& asset : assets)
    {
        SCOPED_TRACE (asset.identifier);

        const auto onDisk = readAssetFile (asset.filename);
        ASSERT_FALSE (onDisk.empty()) << "cannot read " << MOROVIN_ASSETS_DIR << "/" << asset.filename;

        int size = -1;
        const char* data = CompanionAssets::getNamedResource (asset.identifier, size);

        ASSERT_NE (data, nullptr);
        EXPECT_EQ (data, *asset.data);
        EXPECT_EQ (size, asset.size);
        ASSERT_EQ (static_cast<std::size_t> (size), onDisk.size());
        EXPECT_EQ (std::memcmp (data, onDisk.data(), onDisk.size()), 0);

        EXPECT_STREQ (CompanionAssets::getNamedResourceOriginalFilename (asset.identifier), asset.filename);
    }
}

TEST (CompanionAssets, FontsAreTrueType)
{
    for (const char* identifier : { "SpaceGroteskBold_ttf", "JetBrainsMonoRegular_ttf", "JetBrainsMonoSemiBold_ttf" })
    {
        SCOPED_TRACE (identifier);
        const auto bytes = embeddedBytes (identifier);
        ASSERT_GE (bytes.size(), 12u);
        EXPECT_EQ (readBigEndian32 (bytes, 0), 0x00010000u);
    }
}

TEST (CompanionAssets, LogoIsA322By234RgbaPng)
{
    const auto png = embeddedBytes ("logomark_png");
    ASSERT_GE (png.size(), 8u + 25u);

    const unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    EXPECT_EQ (std::memcmp (png.data(), signature, sizeof (signature)), 0);

    // IHDR must come first: length 13, then width, height, bit depth, colour
    // type, compression, filter and interlace method.
    EXPECT_EQ (readBigEndian32 (png, 8), 13u);
    EXPECT_EQ (std::memcmp (png.data() + 12, "IHDR", 4), 0);
    EXPECT_EQ (readBigEndian32 (png, 16), 322u);
    EXPECT_EQ (readBigEndian32 (png, 20), 234u);
    EXPECT_EQ (png[24], 8) << "bit depth";
    EXPECT_EQ (png[25], 6) << "colour type (RGB with alpha)";
    EXPECT_EQ (png[26], 0) << "compression";
    EXPECT_EQ (png[27], 0) << "filter";
    EXPECT_EQ (png[28], 0) << "interlace";
}

TEST (CompanionAssets, GetNamedResourceRejectsOtherNames)
{
    // "logomark_pm\x86" hashes like "logomark_png" only if its last byte is
    // read as 134 rather than -122, so it must not match.
    ASSERT_EQ (lookupHash ("logomark_pm\x86", false), 0x7009A462u);
    ASSERT_NE (lookupHash ("logomark_pm\x86"), 0x7009A462u);

    const char* names[] = {
        nullptr,           "", "logo-mark.png", "SpaceGrotesk-Bold.ttf", "LOGOMARK_PNG", "logomark_png ", "logomark_pn",
        "logomark_pm\x86",
    };

    for (const char* name : names)
    {
        SCOPED_TRACE (name == nullptr ? "(null)" : name);
        int size = 12345;
        EXPECT_EQ (CompanionAssets::getNamedResource (name, size), nullptr);
        EXPECT_EQ (size, 0);
    }
}

TEST (CompanionAssets, GetNamedResourceMatchesAnyNameWithTheSameHash)
{
    struct Collision
    {
        const char* name;
        int index;
    };

    // Found by solving for the last two or three bytes. The last two use UTF-8
    // characters (U+066D, U+07EC) whose bytes only add up to the table hash
    // when each is sign-extended.
    const Collision collisions[] = {
        { "logomark_poH", 0 },
        { "logomark_u\xD9\xAD", 0 },
        { "JetBrainsMonoSemiBold_y\xDF\xAC", 3 },
    };

    for (const auto& c : collisions)
    {
        SCOPED_TRACE (c.name);
        const auto& asset = assets[c.index];
        ASSERT_EQ (lookupHash (c.name), asset.hash);

        int size = -1;
        EXPECT_EQ (CompanionAssets::getNamedResource (c.name, size), *asset.data);
        EXPECT_EQ (size, asset.size);

        // The file-name lookup compares the strings, so it does not accept them.
        EXPECT_EQ (CompanionAssets::getNamedResourceOriginalFilename (c.name), nullptr);
    }

    EXPECT_NE (lookupHash ("logomark_u\xD9\xAD", false), 0x7009A462u);
    EXPECT_NE (lookupHash ("JetBrainsMonoSemiBold_y\xDF\xAC", false), 0x2AFA9573u);
}

TEST (CompanionAssets, OriginalFilenameNeedsAnExactIdentifier)
{
    for (const char* name : { "",
                              "logo-mark.png",
                              "JetBrainsMono-SemiBold.ttf",
                              "LOGOMARK_PNG",
                              "logomark_png_",
                              "logomark_pn",
                              "JetBrainsMonoSemiBold" })
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (CompanionAssets::getNamedResourceOriginalFilename (name), nullptr);
    }
}
