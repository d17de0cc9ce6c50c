// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// What the command lines of the tools and the benchmark drivers share, on
// CLI11: --help, --version with the project's version, and one way to refuse
// a bad argument (a message naming the program, a pointer to --help, and
// exit status 64).

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#ifndef MOROVIN_VERSION
#error "MOROVIN_VERSION must hold the project's version (the MorovinCommandLine target sets it)"
#endif

namespace commandline
{
// EX_USAGE of sysexits.h: the command was used incorrectly.
constexpr int badUsage = 64;

inline void addVersion (CLI::App& app)
{
    app.set_version_flag ("--version", app.get_name() + " " + MOROVIN_VERSION, "Print the version and exit");
}

// A whole number from 1 up. CLI11's PositiveNumber would name the range of a
// double when it refuses one.
inline CLI::Validator atLeastOne()
{
    return CLI::Validator (
        [] (std::string& text)
        {
            long long value = 0;
            const auto* end = text.data() + text.size();
            const auto parsed = std::from_chars (text.data(), end, value);
            const bool whole = ! text.empty() && parsed.ec == std::errc() && parsed.ptr == end && value >= 1;
            return whole ? std::string() : "needs a whole number from 1 up, not " + text;
        },
        "");
}

// Prints why the command line cannot be used and gives the status to exit with.
inline int refuse (const CLI::App& app, const std::string& message, std::ostream& err = std::cerr)
{
    err << app.get_name() << ": " << message << "\nTry '" << app.get_name() << " --help'.\n";
    return badUsage;
}

// Runs a program's body and gives its exit status. An exception that
// escapes it is named and ends the program with 70 (EX_SOFTWARE) rather
// than an abort.
template<typename Body>
int runMain (const char* programName, Body&& body) noexcept
{
    try
    {
        return body();
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "%s: %s\n", programName, e.what());
    }
    catch (...)
    {
        std::fprintf (stderr, "%s: an unknown exception\n", programName);
    }
    return 70;
}

// Parses the command line. Empty when the program goes on; otherwise the
// status to exit with: 0 once --help or --version has printed to `out`, 64
// once a bad argument has been named on `err`.
inline std::optional<int> parse (CLI::App& app,
                                 int argc,
                                 const char* const* argv,
                                 std::ostream& out = std::cout,
                                 std::ostream& err = std::cerr)
{
    try
    {
        app.parse (argc, argv);
        return std::nullopt;
    }
    catch (const CLI::Success& e)
    {
        return app.exit (e, out, err);
    }
    catch (const CLI::ParseError& e)
    {
        return refuse (app, e.what(), err);
    }
}
} // namespace commandline
