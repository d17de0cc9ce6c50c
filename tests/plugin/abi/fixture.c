/* SPDX-FileCopyrightText: 2026 Ostrevan */
/* SPDX-License-Identifier: AGPL-3.0-or-later */

/* Binaries that break a rule of packaging/runtime-libraries: the check must
   refuse each. Never run, only read. */

#ifdef MOROVIN_FIXTURE_PNG
#include <png.h>
int main (void) { return (int)png_access_version_number(); }
#else
int morovinFakeRuntime (void);

int main (void) { return morovinFakeRuntime(); }
#endif
