// The Windows tests' support, one include for every test file.
//
// From a test to Wine: ctest runs each Windows test executable (and, at discovery, lists
// its tests) through the CROSSCOMPILING_EMULATOR property, which the toolchain file
// cmake/mingw-w64-x86_64.cmake sets to the build's generated wrapper <build>/wine-run.
// The wrapper names the build's private prefix <build>/wine and hands over to
// scripts/wine-run, which, on the first call for that prefix, starts a persistent
// wineserver and boots the prefix with its standard handles detached (Wine's background
// services keep those of the first Wine process of a prefix open), then runs the
// executable with wine64. Everything a test starts (packed executables, its own self
// cases, helper programs) is started from inside Wine with CreateProcessW and shares
// that server. Before the first test, `wine-run --settle` waits until the desktop process
// of the prefix's boot has ended, so that the tests start where no desktop is up, as
// programs in a CI under Wine do. `wine-run --stop` ends the server and every process of
// the prefix; the wine_prefix_stop test calls it after the last test that needs the
// prefix, and scripts/test.sh calls it at its end whatever the outcome. The tests that
// must be sure that nothing else starts a desktop (launcher_test's NO_DESKTOP) run the
// same way in a second prefix of their own, <build>/wine-no-desktop.
#pragma once

#include "environment.hpp"
#include "files.hpp"
#include "many_cases.hpp"
#include "process.hpp"
#include "report.hpp"
#include "run_directory_name.hpp"
#include "self_case.hpp"
#include "text.hpp"
