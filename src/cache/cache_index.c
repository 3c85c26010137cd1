/* The index of a cache directory: written after unpacking, checked against one listing
   per directory before every start that runs from the cache. */
#include "cache/cache_index.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "cache/cache.h"
#include "paths/own_path.h"
#include "support/capacities.h"
#include "support/fail.h"
#include "support/system_calls.h"

/* Two seconds: the coarsest last-write time a Windows file system keeps, so that the time
   reads back as it was set. */
#define WRITE_TIME_GRAIN 20000000ULL
/* The index's buffer starts at this size and doubles; the check's list of directories
   still to list starts at this many. */
#define INDEX_FIRST_CAPACITY 65536
#define PENDING_FIRST_CAPACITY 64

/* The index being written, or the one read for a check. */
static unsigned char *index_bytes;
static size_t index_size, index_capacity;
static uint32_t index_count;
static uint64_t index_written;

static uint64_t fnv1a(const unsigned char *bytes, size_t size, uint64_t sum)
{
    for (size_t i = 0; i < size; i++)
        sum = (sum ^ bytes[i]) * 0x100000001b3ULL;
    return sum;
}

#define FNV_OFFSET 0xcbf29ce484222325ULL

static uint64_t read_u64(const unsigned char *at)
{
    uint64_t value;
    memcpy(&value, at, sizeof value);
    return value;
}

static void append_bytes(const void *bytes, size_t size)
{
    if (index_capacity - index_size < size) {
        size_t capacity = index_capacity == 0 ? INDEX_FIRST_CAPACITY : index_capacity;
        while (capacity - index_size < size)
            capacity *= 2;
        unsigned char *grown = realloc(index_bytes, capacity);
        if (grown == NULL)
            terminate_abnormally();
        index_bytes = grown;
        index_capacity = capacity;
    }
    memcpy(index_bytes + index_size, bytes, size);
    index_size += size;
}

void begin_cache_index(const unsigned char *identity)
{
    index_size = 0;
    index_count = 0;
    /* Every file gets this start's time, so that a file written again in its place (which
       may even get the same index on a file system that reuses them) shows another. */
    FILETIME now;
    system_calls.get_system_time_as_file_time(&now);
    index_written = ((uint64_t)now.dwHighDateTime << 32 | now.dwLowDateTime) / WRITE_TIME_GRAIN * WRITE_TIME_GRAIN;
    append_bytes(CACHE_INDEX_MAGIC, CACHE_INDEX_MAGIC_BYTES);
    append_bytes(identity, PAYLOAD_IDENTITY_BYTES);
    append_bytes(&index_count, sizeof index_count);
    append_bytes(&index_written, sizeof index_written);
}

/* A file's index on its volume, which a directory listing shows for the same file: a link
   shows its target's, and a file put in another's place shows its own. */
static uint64_t file_index_of(HANDLE file)
{
    ULONGLONG index;
    return system_calls.get_file_index(file, &index) ? index : 0;
}

unsigned long long stamp_cached_file(HANDLE file)
{
    /* Set through the handle, the time stays: the system sets no other when it closes. */
    FILE_BASIC_INFO times = {0};
    times.LastWriteTime.QuadPart = (LONGLONG)index_written;
    system_calls.set_file_information_by_handle(file, FileBasicInfo, &times, sizeof times);
    return file_index_of(file);
}

void add_cached_file(const wchar_t *name, unsigned long long size, unsigned long long file_index)
{
    uint64_t data_size = size, index = file_index;
    uint16_t units = (uint16_t)wcslen(name);
    append_bytes(&data_size, sizeof data_size);
    append_bytes(&index, sizeof index);
    append_bytes(&units, sizeof units);
    append_bytes(name, units * sizeof *name);
    index_count++;
}

bool write_cache_index(const wchar_t *path)
{
    memcpy(index_bytes + CACHE_INDEX_COUNT_AT, &index_count, sizeof index_count);
    uint64_t sum = fnv1a(index_bytes, index_size, FNV_OFFSET);
    HANDLE file = system_calls.create_file(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written;
    bool whole = system_calls.write_file(file, index_bytes, (DWORD)index_size, &written, NULL) &&
                 written == index_size && system_calls.write_file(file, &sum, sizeof sum, &written, NULL) &&
                 written == sizeof sum;
    system_calls.close_handle(file);
    return whole;
}

/* -------------------------------------------------------------------------- the check */

/* One file the index names, found by its name through an open-addressed table. */
struct expected_file {
    const wchar_t *name; /* inside index_bytes, unaligned units read with memcpy */
    uint16_t units;
    uint64_t size;
    uint64_t file_index;
    bool found;
};

static struct expected_file *expected;
static uint32_t *slots; /* 1 + the entry's position; 0 is free */
static uint32_t slot_mask;

static uint64_t name_hash(const void *name, size_t units)
{
    return fnv1a(name, units * sizeof(wchar_t), FNV_OFFSET);
}

static bool same_name(const struct expected_file *file, const wchar_t *name, size_t units)
{
    return file->units == units && memcmp(file->name, name, units * sizeof *name) == 0;
}

static struct expected_file *find_expected(const wchar_t *name, size_t units)
{
    for (uint32_t slot = (uint32_t)name_hash(name, units) & slot_mask; slots[slot] != 0; slot = (slot + 1) & slot_mask)
        if (same_name(&expected[slots[slot] - 1], name, units))
            return &expected[slots[slot] - 1];
    return NULL;
}

static void forget_expected(void)
{
    free(expected);
    free(slots);
    expected = NULL;
    slots = NULL;
}

/* Reads the index at path whole into index_bytes. */
static bool read_index(const wchar_t *path)
{
    HANDLE file = system_calls.create_file(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                           FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size;
    bool read = false;
    if (system_calls.get_file_size(file, &size) && size.QuadPart >= CACHE_INDEX_HEAD_BYTES + CACHE_INDEX_SUM_BYTES &&
        size.QuadPart <= CACHE_INDEX_BYTES_MOST) {
        index_size = 0;
        unsigned char *bytes = malloc((size_t)size.QuadPart);
        DWORD got;
        if (bytes != NULL && system_calls.read_file(file, bytes, (DWORD)size.QuadPart, &got, NULL) && got == size.QuadPart) {
            free(index_bytes);
            index_bytes = bytes;
            index_size = index_capacity = (size_t)size.QuadPart;
            read = true;
        } else {
            free(bytes);
        }
    }
    system_calls.close_handle(file);
    return read;
}

/* Parses index_bytes into the table of expected files: false unless it is an index of
   this identity, whole and summed right. */
static bool parse_index(const unsigned char *identity)
{
    const size_t body = index_size - CACHE_INDEX_SUM_BYTES;
    if (memcmp(index_bytes, CACHE_INDEX_MAGIC, CACHE_INDEX_MAGIC_BYTES) != 0 ||
        memcmp(index_bytes + CACHE_INDEX_MAGIC_BYTES, identity, PAYLOAD_IDENTITY_BYTES) != 0 ||
        fnv1a(index_bytes, body, FNV_OFFSET) != read_u64(index_bytes + body))
        return false;
    memcpy(&index_count, index_bytes + CACHE_INDEX_COUNT_AT, sizeof index_count);
    index_written = read_u64(index_bytes + CACHE_INDEX_WRITTEN_AT);
    if (index_count == 0 || index_count > (body - CACHE_INDEX_HEAD_BYTES) / CACHE_ENTRY_FIXED_BYTES)
        return false;
    uint32_t slot_count = 1;
    while (slot_count < 2 * index_count)
        slot_count *= 2;
    slot_mask = slot_count - 1;
    expected = calloc(index_count, sizeof *expected);
    slots = calloc(slot_count, sizeof *slots);
    if (expected == NULL || slots == NULL)
        return false;
    size_t at = CACHE_INDEX_HEAD_BYTES;
    for (uint32_t i = 0; i < index_count; i++) {
        struct expected_file *file = &expected[i];
        if (body - at < CACHE_ENTRY_FIXED_BYTES)
            return false;
        file->size = read_u64(index_bytes + at + CACHE_ENTRY_SIZE_AT);
        file->file_index = read_u64(index_bytes + at + CACHE_ENTRY_FILE_INDEX_AT);
        memcpy(&file->units, index_bytes + at + CACHE_ENTRY_NAME_UNITS_AT, sizeof file->units);
        at += CACHE_ENTRY_FIXED_BYTES;
        if (file->units == 0 || file->units > RECORD_NAME_CAPACITY - 1 ||
            body - at < file->units * sizeof(wchar_t))
            return false;
        file->name = (const wchar_t *)(index_bytes + at);
        at += file->units * sizeof(wchar_t);
        wchar_t name[RECORD_NAME_CAPACITY];
        memcpy(name, file->name, file->units * sizeof *name);
        if (find_expected(name, file->units) != NULL)
            return false;
        uint32_t slot = (uint32_t)name_hash(name, file->units) & slot_mask;
        while (slots[slot] != 0)
            slot = (slot + 1) & slot_mask;
        slots[slot] = i + 1;
    }
    return at == body;
}

/* The walk's path: the files directory in long-path form, then the relative part. */
#define CHECK_PATH_CAPACITY LONG_PATH_CAPACITY

struct check_walk {
    wchar_t path[CHECK_PATH_CAPACITY];
    size_t root_length; /* of the files directory, without a trailing backslash */
    uint32_t found;
    /* Directories still to list, as relative paths (empty for the files directory). */
    wchar_t **pending;
    size_t pending_count, pending_capacity;
};

static bool push_pending(struct check_walk *walk, const wchar_t *relative, size_t units)
{
    if (walk->pending_count == walk->pending_capacity) {
        size_t capacity = walk->pending_capacity == 0 ? PENDING_FIRST_CAPACITY : walk->pending_capacity * 2;
        wchar_t **grown = realloc(walk->pending, capacity * sizeof *grown);
        if (grown == NULL)
            return false;
        walk->pending = grown;
        walk->pending_capacity = capacity;
    }
    wchar_t *copy = malloc((units + 1) * sizeof *copy);
    if (copy == NULL)
        return false;
    memcpy(copy, relative, units * sizeof *copy);
    copy[units] = L'\0';
    walk->pending[walk->pending_count++] = copy;
    return true;
}

/* Checks one entry of a listing, whose relative path is relative[0..units). */
static bool check_entry(struct check_walk *walk, const FILE_ID_BOTH_DIR_INFO *entry, const wchar_t *relative,
                        size_t units)
{
    struct expected_file *file = find_expected(relative, units);
    if (file != NULL) {
        /* A directory or a link where a file should be, a size or a file that changed. */
        if ((entry->FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
            (uint64_t)entry->EndOfFile.QuadPart != file->size || (uint64_t)entry->FileId.QuadPart != file->file_index ||
            (uint64_t)entry->LastWriteTime.QuadPart != index_written)
            return false;
        if (!file->found)
            walk->found++;
        file->found = true;
        return true;
    }
    /* A link is never entered: a file below it is not the one written, and whatever an
       application made is its own. */
    if ((entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return push_pending(walk, relative, units);
    return true;
}

/* Lists one directory, whose relative path is relative, checking each entry. */
static bool check_listing(struct check_walk *walk, const wchar_t *relative, unsigned char *buffer, DWORD capacity)
{
    size_t relative_units = wcslen(relative);
    size_t length = walk->root_length;
    if (relative_units != 0) {
        if (length + 1 + relative_units >= CHECK_PATH_CAPACITY)
            return false;
        walk->path[length++] = L'\\';
        memcpy(walk->path + length, relative, relative_units * sizeof *relative);
        length += relative_units;
    }
    walk->path[length] = L'\0';
    HANDLE directory = system_calls.create_file(walk->path, FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (directory == INVALID_HANDLE_VALUE)
        return false;
    wchar_t name[RECORD_NAME_CAPACITY];
    bool whole = true;
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (whole && system_calls.get_file_information_by_handle_ex(directory, kind, buffer, capacity)) {
        kind = FileIdBothDirectoryInfo;
        for (const FILE_ID_BOTH_DIR_INFO *entry = (const FILE_ID_BOTH_DIR_INFO *)buffer; whole;
             entry = (const FILE_ID_BOTH_DIR_INFO *)((const unsigned char *)entry + entry->NextEntryOffset)) {
            size_t units = entry->FileNameLength / sizeof(wchar_t);
            const wchar_t *own = entry->FileName;
            bool dots = (units == 1 && own[0] == L'.') || (units == 2 && own[0] == L'.' && own[1] == L'.');
            /* Names too long for a record are not the index's: only directories below
               them could hold its files, and those are then missed. */
            if (!dots && relative_units + 1 + units < RECORD_NAME_CAPACITY) {
                size_t at = 0;
                if (relative_units != 0) {
                    memcpy(name, relative, relative_units * sizeof *name);
                    name[relative_units] = L'\\';
                    at = relative_units + 1;
                }
                memcpy(name + at, own, units * sizeof *name);
                whole = check_entry(walk, entry, name, at + units);
            }
            if (entry->NextEntryOffset == 0)
                break;
        }
    }
    whole = whole && GetLastError() == ERROR_NO_MORE_FILES;
    system_calls.close_handle(directory);
    return whole;
}

bool check_cache_directory(const wchar_t *index_path, const wchar_t *files_directory, const unsigned char *identity)
{
    forget_expected();
    if (!read_index(index_path))
        return false;
    bool whole = parse_index(identity);
    struct check_walk *walk = whole ? calloc(1, sizeof *walk) : NULL;
    unsigned char *buffer = whole ? malloc(LISTING_BUFFER_BYTES) : NULL;
    whole = walk != NULL && buffer != NULL;
    if (whole) {
        walk->root_length = long_path_form(walk->path, CHECK_PATH_CAPACITY, files_directory);
        whole = walk->root_length != 0 && push_pending(walk, L"", 0);
    }
    /* Breadth first: one listing buffer serves every directory. */
    for (size_t next = 0; whole && next < walk->pending_count; next++)
        whole = check_listing(walk, walk->pending[next], buffer, LISTING_BUFFER_BYTES);
    whole = whole && walk->found == index_count;
    if (walk != NULL) {
        for (size_t i = 0; i < walk->pending_count; i++)
            free(walk->pending[i]);
        free(walk->pending);
    }
    free(walk);
    free(buffer);
    return whole;
}

bool index_names_directory(HANDLE index, const wchar_t *id)
{
    unsigned char head[CACHE_INDEX_MAGIC_BYTES + PAYLOAD_IDENTITY_BYTES];
    DWORD got;
    BY_HANDLE_FILE_INFORMATION information;
    if (!system_calls.get_file_information_by_handle(index, &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        !system_calls.read_file(index, head, sizeof head, &got, NULL) || got != sizeof head ||
        memcmp(head, CACHE_INDEX_MAGIC, CACHE_INDEX_MAGIC_BYTES) != 0)
        return false;
    wchar_t named[CACHE_ID_UNITS + 1];
    cache_id_text(head + CACHE_INDEX_MAGIC_BYTES, named);
    return wcscmp(named, id) == 0;
}

const wchar_t *cache_index_entry_name(void)
{
    static wchar_t name[RECORD_NAME_CAPACITY];
    const unsigned char *first = index_bytes + CACHE_INDEX_HEAD_BYTES;
    uint16_t units;
    memcpy(&units, first + CACHE_ENTRY_NAME_UNITS_AT, sizeof units);
    memcpy(name, first + CACHE_ENTRY_FIXED_BYTES, units * sizeof *name);
    name[units] = L'\0';
    return name;
}
