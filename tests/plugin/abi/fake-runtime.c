/* SPDX-FileCopyrightText: 2026 Ostrevan */
/* SPDX-License-Identifier: AGPL-3.0-or-later */

/* Stands in for a system library of a newer release: built under an allowed
   library's name, exporting this under a symbol version above the floor. */

int morovinFakeRuntime (void);

int morovinFakeRuntime (void) { return 0; }
