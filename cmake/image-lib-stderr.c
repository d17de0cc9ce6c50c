/* SPDX-FileCopyrightText: 2026 Ostrevan */
/* SPDX-License-Identifier: AGPL-3.0-or-later */

/* The stderr that the statically linked libpng and libjpeg write their
   default messages to (MorovinImageLibs.cmake). Set before the module's own
   constructors run; the framework installs its own handlers, so these
   libraries rarely reach it at all. */

#include <stdio.h>

FILE* morovinImageLibStderr;

__attribute__ ((constructor (101))) static void morovinTakeStderr (void) { morovinImageLibStderr = stderr; }
