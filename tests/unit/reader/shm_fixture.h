// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#ifndef MOROVIN_READER_SHM_FIXTURE_H
#define MOROVIN_READER_SHM_FIXTURE_H

/* Creates a shared-memory object of the given size; 1 on success, 0 if the
   name is taken or sizing fails. Kept out of reader_test.c, which includes
   the reader header in strict C11 without POSIX feature macros, as a synth
   might, and where ftruncate is therefore not declared. */
int createObject (const char* name, long long size);

#endif
