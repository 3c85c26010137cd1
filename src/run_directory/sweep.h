/* Leftovers of earlier runs: directories that runs of the same target spec made in the
   same parent folder and left behind (a parent ended by force, a failure that kept its
   directory for inspection, a machine switched off), removed by a later start. */
#ifndef MORVEX_SWEEP_H
#define MORVEX_SWEEP_H

#include <stdbool.h>
#include <stddef.h>
#include <wchar.h>

/* Runs removed per start at most, and markers looked at: a start pays for a few. */
#define SWEEP_REMOVALS_MOST 8
#define SWEEP_MARKERS_MOST 256

/* Parent role, with target_directory expanded from spec: looks for markers beside it
   whose directory name fits the last component of spec (its per-run variables standing
   for what they expand to: digits for {PID} and {TIME}, six digits for {TIME_US}, a
   token for {RANDOM}), and removes each run whose marker shows it has ended
   (remove_abandoned_directory). A spec whose last component holds no per-run variable, or
   anything else but text, names one directory for every run, and nothing is swept. */
void sweep_abandoned_runs(const wchar_t *spec);

/* Whether a directory name fits the last component of spec, as the sweep reads it. */
bool fits_spec_last_component(const wchar_t *spec, const wchar_t *name);

#endif
