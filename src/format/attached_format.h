/* Shared by the launcher and the packer: attached data layout, record limits, target spec. */
#ifndef MORVEX_ATTACHED_FORMAT_H
#define MORVEX_ATTACHED_FORMAT_H

/* Attached data: header, one zstd frame holding the record stream, zero fill, trailer. */
#define ATTACHED_HEADER "QOZ"
#define ATTACHED_HEADER_SIZE 3
/* The trailer is an unsigned 64-bit little-endian count of the bytes before it, and the
   zero fill puts it at an offset that is a multiple of its own size. */
#define ATTACHED_TRAILER_SIZE 8

/* The launcher's decoder accepts frames whose window is at most 2^27 bytes. */
#define ATTACHED_WINDOW_LOG_MAX 27

/* Record stream: name (UTF-16LE units, none zero), a zero unit, 8-byte little-endian
   data size, data. An empty name is the end record. */
#define RECORD_NAME_MAX_UNITS 1023
#define RECORD_SIZE_BYTES 8

/* The packer adds one section of this name to the launcher image. It holds the attached
   data's size (unsigned 64-bit little-endian), the path spec of the run's directory
   (UTF-16LE units up to and including a zero unit, so that a stripped image still shows
   which one it carries), and the attached data at the next multiple of 16 from the
   section's start. An image carries the default spec unless the packer was given another. */
#define PAYLOAD_SECTION_NAME ".qoz"
#define PAYLOAD_SIZE_BYTES 8
#define PAYLOAD_DATA_ALIGNMENT 16
#define PAYLOAD_DATA_OFFSET(spec_units) PAYLOAD_DATA_OFFSET_AFTER(spec_units, 0)
#define DEFAULT_TARGET_PATH_SPEC "{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}"

/* A cached image unpacks once per content identity and runs from there on every start.
   Its size field has PAYLOAD_CACHED_FLAG set (attached data never reaches 2^63 bytes, so
   earlier images read as per-run ones), its spec is the cache location (no per-run
   variable), and PAYLOAD_IDENTITY_BYTES of content identity follow the spec's terminator,
   before the attached data at the next multiple of 16: SHA-256 over CACHE_IDENTITY_TAG
   (its bytes without the terminator) and then the attached data as embedded. The tag
   changes whenever the layout of a cache directory does, so that launchers of different
   layouts never share one. */
#define PAYLOAD_CACHED_FLAG (1ULL << 63)
/* An image packed with --no-progress has this flag set in the same size field (attached
   data never reaches 2^62 bytes either): its starts show no progress however long they
   unpack. Images packed before the flag existed have it clear and show it. */
#define PAYLOAD_NO_PROGRESS_FLAG (1ULL << 62)
#define PAYLOAD_FLAGS (PAYLOAD_CACHED_FLAG | PAYLOAD_NO_PROGRESS_FLAG)
#define PAYLOAD_IDENTITY_BYTES 32
#define CACHE_IDENTITY_TAG "morvex-onefile cache 1\n"
#define PAYLOAD_DATA_OFFSET_AFTER(spec_units, identity_bytes)                                         \
    ((PAYLOAD_SIZE_BYTES + 2 * ((spec_units) + 1) + (identity_bytes) + PAYLOAD_DATA_ALIGNMENT - 1) / \
     PAYLOAD_DATA_ALIGNMENT * PAYLOAD_DATA_ALIGNMENT)
/* Where a cached image unpacks unless the packer was told otherwise: NAME is the
   image's manifest name. The run's directory is the location, a backslash and
   CACHE_ID_UNITS lowercase hex digits of the identity's first bytes, and the
   application's files lie below that in CACHE_FILES_NAME. */
#define DEFAULT_CACHE_LOCATION_PREFIX "{CACHE_DIR}\\morvex-onefile\\"
#define CACHE_ID_UNITS 32
/* The application's files lie in this directory of the run's directory, beside the
   launcher's own index of them. */
#define CACHE_FILES_NAME "files"

/* A picture the progress window shows above its bar from the first moment of a start:
   a resource of the image, so that it shows before anything is unpacked. The packer
   stores it as one 32-bit top-down device-independent bitmap (a BITMAPINFOHEADER, then
   the rows, blue, green, red and an unused byte a pixel), which GDI draws as it is. */
#define SPLASH_RESOURCE_TYPE 10 /* RT_RCDATA */
#define SPLASH_RESOURCE_ID 0x5350
#define SPLASH_WIDTH_MAX 1024
#define SPLASH_HEIGHT_MAX 768
/* The colour the progress window paints behind the picture and its text. The packer lays
   a picture with transparency over it, so the bitmap stays opaque and its edges meet the
   window's face exactly, whatever the system's colour scheme. */
#define SPLASH_BACKGROUND_RED 240
#define SPLASH_BACKGROUND_GREEN 240
#define SPLASH_BACKGROUND_BLUE 240

/* An application that is an executable runs through the kit's entry library of this
   name, packed first; the record beside it names the executable (its path relative to
   the tree's top, UTF-16LE units without a terminator). Neither name is left for the
   application's own files at the tree's top. */
#define RUN_EXE_ENTRY_NAME "morvex-run.dll"
#define RUN_EXE_TARGET_NAME "morvex-run.target"

/* What a target spec variable stands for, which decides where in a spec it may stand:
   TARGET_SPEC_DIRECTORY  a full path of the user's, without trailing backslashes: only
                          at the start of a spec;
   TARGET_SPEC_PROGRAM    the program as it was started, possibly relative: nowhere;
   TARGET_SPEC_PER_RUN    new on every run: only in the last component. */
enum target_spec_kind {
    TARGET_SPEC_DIRECTORY,
    TARGET_SPEC_PROGRAM,
    TARGET_SPEC_PER_RUN
};

/* The target spec variables as X(NAME, KIND), in the order in which the launcher compares
   a name with them and the packer lists them when it refuses an unknown one. A name
   matches with ASCII letters in any case and nothing else folded. */
#define TARGET_SPEC_VARIABLES(X)             \
    X(TEMP, TARGET_SPEC_DIRECTORY)           \
    X(PROGRAM, TARGET_SPEC_PROGRAM)          \
    X(PROGRAM_BASE, TARGET_SPEC_PROGRAM)     \
    X(PROGRAM_DIR, TARGET_SPEC_PROGRAM)      \
    X(PID, TARGET_SPEC_PER_RUN)              \
    X(HOME, TARGET_SPEC_DIRECTORY)           \
    X(CACHE_DIR, TARGET_SPEC_DIRECTORY)      \
    X(RANDOM, TARGET_SPEC_PER_RUN)           \
    X(TIME_US, TARGET_SPEC_PER_RUN)          \
    X(TIME, TARGET_SPEC_PER_RUN)

/* A variable's name, between its braces, has at most this many UTF-16 units; a longer
   one is never in the list. */
#define SPEC_NAME_MAX_UNITS 1023

/* The run's directory, expanded and made a full path, has at most this many UTF-16
   units; the launcher's buffer for it holds one more, the terminator. */
#define TARGET_DIRECTORY_MAX_UNITS 4095

#endif
