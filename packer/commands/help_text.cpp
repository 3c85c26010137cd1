// The packer's help: what it does, then the rules of packing, listing and extracting,
// with the defaults and limits taken from where they are defined.
#include "commands/help_text.hpp"

#include "image/kit.hpp"

extern "C" {
#include "format/attached_format.h"
}

namespace morvex {

const char pack_description[] =
    "morvex-pack: turns a Windows x86-64 application into one self-unpacking .exe.\n\n"
    "  morvex-pack [OPTIONS] -o APP.exe ENTRY.dll [PATH...]   pack\n"
    "  morvex-pack [OPTIONS] -o APP.exe --run PROGRAM.exe PATH...\n"
    "                                                        pack an executable and what it needs\n"
    "  morvex-pack list APP.exe                                show what APP.exe carries and how it runs\n"
    "  morvex-pack extract APP.exe DIR                         recreate its files in DIR\n";

namespace {

const char footer_template[] = R"(Packing:
  ENTRY.dll is the entry library: a PE32+ x86-64 DLL that exports run_code (see
  include/morvex/onefile.h); anything else is refused. It is packed first, under its
  file name. Every further PATH, file or directory, is packed with names relative to
  its parent: "assets/" gives "assets\icons\a.png". Hidden files are packed too; empty
  directories cannot be carried.

  --run PROGRAM.exe packs an application that is an executable instead: every PATH is
  packed as above, there is no ENTRY.dll, and PROGRAM.exe must be one of the packed files
  (the same file, links followed), a PE32+ x86-64 executable for the Windows GUI or
  console subsystem; it is refused otherwise, and with --attached-data. The kit's
  morvex-run.dll goes first as the entry library, then morvex-run.target, which names
  PROGRAM.exe; neither name is left for a packed file at the top of the tree. Each run
  starts PROGRAM.exe with the arguments, standard handles, current directory and
  environment it was given, and returns its exit status. The executable looks like it:
  it takes PROGRAM.exe's subsystem, its first icon group with the icons it names and
  its version information, unless --console or --gui, --icon or a version option says
  otherwise (a version option replaces the whole version information). Resources of
  PROGRAM.exe that do not hold together give nothing, with a warning.

  The imports of the entry library (or PROGRAM.exe) and of every packed *.dll are
  checked: a DLL that is neither packed beside the entry library (or PROGRAM.exe) or its
  importer (any letter case) nor part of Windows (its system DLLs and API sets; compiler
  runtimes such as vcruntime*, msvcp* or libgcc* are not) gets a warning on standard
  error, one line per DLL, even with --quiet: the loader looks in the run's directory (or
  PROGRAM.exe's own), the importer's own and System32 only.

  Records follow the order of their names, with no times or permissions, and the
  compressed frame does not depend on the thread count, so the same inputs give a
  byte-identical executable on any machine, from the Linux and the Windows packer alike.

  Symbolic links are followed: a link is packed as the file or directory it points to,
  under the link's own name. A broken link, and a link back into a directory that holds
  it (a loop), are refused. A file that cannot be read is an error, never skipped. Only
  regular files are read: a FIFO or a device, as an input, --icon or --attached-data, is
  refused at once.

  On Windows every path is taken as typed. A name that Windows reads as a device in any
  directory (NUL, con.txt, COM1), given for an input or an output, is refused as one; a
  trailing dot or space stays part of the name (so the rules below refuse it, or no such
  file is found); other drives, shares (\\server\share, \\?\UNC\server\share) and paths
  past 260 characters work like any other. A file that another process has open for
  writing is refused there, since it could change while it is read.

  Names that Windows would refuse, rename or send elsewhere are refused before anything
  is written: absolute paths and drive letters, "." and ".." components, empty
  components, ":" (alternate data streams), "/", < > " | ? *, control characters,
  trailing dots or spaces, device names (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9,
  CONIN$, CONOUT$, also with an extension), names over @NAME_MAX@ UTF-16 units, the same name
  twice, names that differ only in letter case, and a name that is both a file and a
  directory.

  No output overwrites an input or is packed itself: -o and --write-attached-data are
  refused (status 2) when one is the same file as an input (ENTRY.dll, a PATH or a file
  found below one, --attached-data, --icon; links followed: same device and inode, on
  Windows same volume and file index) or
  as the other output, or when it would land inside a directory that is packed.

  The executable is written from a prebuilt launcher image of the kit (default:
  @KIT_DIR@ beside this program; a kit of another version, or one whose
  files differ from its kit.stamp, is refused), and
  no compiler, linker or other program is started. The attached data of one executable
  is at most about 2 GiB (the image stays below 2 GiB, as Windows requires); attached
  data given verbatim is refused before anything is written when it is larger,
  compressed data once its size is known. Each output is written out of sight beside
  its final name and given that name once complete: a failed, interrupted or killed run
  leaves no output behind. A write that fails names the output (-o or
  --write-attached-data) and the system's reason, such as "No space left on device".
  The executable gets execute permission as a linker gives it (0777 less the umask), so
  that it starts directly where Wine runs .exe files; the attached data file does not.

  The executable is built for the GUI subsystem, so it opens no console window;
  --console builds it for the console subsystem instead, so that it shares the console
  it is started from and Ctrl+C or closing that console also removes the unpacked files.
  With --run it takes PROGRAM.exe's subsystem, and --gui or --console chooses.
  --icon and the version options add icon and version information resources;
  without them the executable's one resource is its manifest. An icon file is checked
  first: an icon directory whose every image lies inside the file and is a PNG or a
  bitmap. Versions are four numbers a.b.c.d of 0 to 65535; a version that is not given
  takes the other one's value.

  Each run unpacks into a directory of its own that is deleted whole afterwards, made
  from the target spec "@TARGET_SPEC@" unless --target-spec
  gives another. A spec joins text and the variables {TEMP}, {HOME}, {CACHE_DIR} (the
  user's folders), {PID}, {RANDOM}, {TIME_US}, {TIME} (of the run), {PROGRAM},
  {PROGRAM_BASE} and {PROGRAM_DIR} (the program as started), with "\" between
  components. It must begin with {TEMP}, {HOME}, {CACHE_DIR}, a drive (C:\) or a share
  (\\server\share); the run's variables may stand only in its last component, which
  must hold {PID} together with {RANDOM} or {TIME_US}; the program's variables cannot
  stand anywhere, since they need not give a full path. Components are refused like
  packed names. Example: --target-spec "{CACHE_DIR}\myapp\run_{PID}_{RANDOM}".

  --cached builds an executable that unpacks once per content rather than on every run:
  into a directory named after its content identity (a SHA-256 of the attached data)
  below the cache location, "@CACHE_LOCATION@" unless
  --cache-location gives another. It checks that directory before each start, runs the
  application from there in a process of its own, so that later starts run at once, and
  removes the other versions there that it made and nobody has used for a day, keeping
  the newest few. The location is a spec as above, but per-user: it must begin with
  {CACHE_DIR}, {HOME} or {TEMP} (a drive or a share is refused) and name a directory
  below it that is not a folder others fill ({HOME}\Documents, {HOME}\AppData\Local and
  the like), and it holds neither the run's nor the program's variables, since every
  start must find the same directory. --cached replaces --target-spec. Example:
  --cached --cache-location "{HOME}\.myapp\cache".

  A summary goes to standard error (records, bytes in, payload bytes, ratio, time); on
  a terminal, large inputs also show their progress. --quiet silences both.

list and extract find the attached data inside the executable (or take a file that
--write-attached-data wrote) and check it like packing does. For an executable, list
also shows its subsystem, its target spec (for a cached one, the directory it runs from
and its content identity), for one packed with --run the executable it runs and what
it took from it, and its resources. extract builds the tree
beside DIR and renames it into place; DIR must not exist or be empty. Both read the
headers and the sections they need, never the whole file, and refuse at once anything
that is not a regular file.

Exit status: 0 on success, 1 on a failure (one line on standard error naming the file
and the reason: an input that cannot be read or is not what it must be, a damaged kit,
an output that cannot be written), 2 on a usage error (a command line that cannot work
as given: an option's value, a manifest name, a target spec or cache location that
breaks its rule, --run naming a file that no PATH packs, settings that cannot go
together, an output that is an input).
)";

void replace_placeholder(std::string &text, const std::string &placeholder, const std::string &value)
{
    std::string::size_type at = text.find(placeholder);
    text.replace(at, placeholder.size(), value);
}

}  // namespace

std::string pack_footer()
{
    std::string text = footer_template;
    replace_placeholder(text, "@NAME_MAX@", std::to_string(RECORD_NAME_MAX_UNITS));
    replace_placeholder(text, "@KIT_DIR@", kit_dir_beside_packer());
    replace_placeholder(text, "@TARGET_SPEC@", DEFAULT_TARGET_PATH_SPEC);
    replace_placeholder(text, "@CACHE_LOCATION@", DEFAULT_CACHE_LOCATION_PREFIX "<manifest name>");
    return text;
}

}  // namespace morvex
