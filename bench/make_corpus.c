/* Writes the benchmark corpora from a fixed seed: the same bytes on every machine. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#define SEED 0x6d6f727665783031ULL /* fixed: every run makes the same corpora */
#define MIB (1024ULL * 1024ULL)
#define KIB 1024ULL
#define PATH_CAPACITY 4096
#define BLOCK_SIZE 65536
#define WORD_COUNT 2048
#define WORD_CAPACITY 12
#define SNIPPET_COUNT 256
#define SNIPPET_CAPACITY 8

/* splitmix64: tiny, fast and good enough for shaping test data. */
static uint64_t rng_state = SEED;
static uint64_t next_random(void)
{
    uint64_t z = (rng_state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}
static uint64_t below(uint64_t n) { return next_random() % n; }
static uint64_t between(uint64_t lo, uint64_t hi) { return lo + below(hi - lo + 1); }

static void die(const char *what, const char *path)
{
    fprintf(stderr, "make_corpus: %s %s: %s\n", what, path, strerror(errno));
    exit(1);
}

/* mkdir -p for the parent directories of path. */
static void make_parents(const char *path)
{
    char copy[PATH_CAPACITY];
    snprintf(copy, sizeof copy, "%s", path);
    for (char *p = copy + 1; *p != '\0'; p++) {
        if (*p != '/')
            continue;
        *p = '\0';
        if (mkdir(copy, 0755) != 0 && errno != EEXIST)
            die("cannot create", copy);
        *p = '/';
    }
}

/* A vocabulary of pronounceable words and of short "instruction" byte strings, drawn once. */
static char words[WORD_COUNT][WORD_CAPACITY];
static unsigned char snippets[SNIPPET_COUNT][SNIPPET_CAPACITY];
static int snippet_lengths[SNIPPET_COUNT];

static void draw_vocabulary(void)
{
    static const char *const syllables[] = {"ka", "lo", "mi", "ren", "tu", "sa", "vor", "el", "dis",
                                            "an", "quo", "bel", "ti", "na", "ex", "por", "ul", "ge"};
    const int syllable_count = sizeof syllables / sizeof syllables[0];
    for (int w = 0; w < WORD_COUNT; w++) {
        words[w][0] = '\0';
        for (int s = (int)between(1, 3); s > 0; s--)
            strcat(words[w], syllables[below(syllable_count)]);
    }
    for (int s = 0; s < SNIPPET_COUNT; s++) {
        snippet_lengths[s] = (int)between(1, SNIPPET_CAPACITY);
        for (int i = 0; i < snippet_lengths[s]; i++)
            snippets[s][i] = (unsigned char)next_random();
    }
}

enum kind { RANDOM, CODE, TEXT, SPARSE };

/* Fills buffer with size bytes of one kind: RANDOM does not compress (packed assets),
   CODE about 2-3x (machine code), TEXT about 3-4x, SPARSE much more (tables, padding). */
static void fill(unsigned char *buffer, size_t size, enum kind kind)
{
    size_t at = 0;
    while (at < size) {
        switch (kind) {
        case RANDOM: {
            uint64_t r = next_random();
            for (int i = 0; i < 8 && at < size; i++, r >>= 8)
                buffer[at++] = (unsigned char)r;
            break;
        }
        case CODE: {
            /* Skewed choice: a few snippets dominate, as a few opcodes do. */
            int s = (int)(below(SNIPPET_COUNT) * below(SNIPPET_COUNT) / SNIPPET_COUNT);
            for (int i = 0; i < snippet_lengths[s] && at < size; i++)
                buffer[at++] = snippets[s][i];
            if (below(4) == 0)
                for (int i = 0; i < 4 && at < size; i++)
                    buffer[at++] = (unsigned char)next_random();
            break;
        }
        case TEXT: {
            int w = (int)(below(WORD_COUNT) * below(WORD_COUNT) / WORD_COUNT);
            for (const char *c = words[w]; *c != '\0' && at < size; c++)
                buffer[at++] = (unsigned char)*c;
            if (at < size)
                buffer[at++] = below(12) == 0 ? '\n' : ' ';
            break;
        }
        case SPARSE:
            buffer[at++] = below(16) == 0 ? (unsigned char)next_random() : 0;
            break;
        }
    }
}

/* Writes a file of size bytes; mix is a list of kinds cycled in blocks, so one large file
   can hold code, data and compressed resources side by side. */
static void write_file(const char *path, uint64_t size, const enum kind *mix, int mix_count)
{
    static unsigned char block[BLOCK_SIZE];
    make_parents(path);
    FILE *out = fopen(path, "wb");
    if (out == NULL)
        die("cannot create", path);
    for (uint64_t done = 0, n = 0; done < size; n++) {
        size_t chunk = size - done < BLOCK_SIZE ? (size_t)(size - done) : BLOCK_SIZE;
        fill(block, chunk, mix[n % (uint64_t)mix_count]);
        if (fwrite(block, 1, chunk, out) != chunk)
            die("cannot write", path);
        done += chunk;
    }
    if (fclose(out) != 0)
        die("cannot close", path);
}

static const enum kind k_text[] = {TEXT};
static const enum kind k_mixed_small[] = {TEXT, CODE, SPARSE};

/* "app": about 256 MiB shaped like an installed application. */
static void make_app(const char *root)
{
    char path[PATH_CAPACITY];
    static const enum kind k_exe[] = {CODE, CODE, CODE, SPARSE, RANDOM, TEXT};
    static const enum kind k_pak[] = {RANDOM, RANDOM, RANDOM, CODE};
    static const enum kind k_db[] = {SPARSE, TEXT, SPARSE, CODE};
    static const enum kind k_mid[] = {CODE, RANDOM, TEXT, SPARSE, CODE};
    uint64_t total = 0;

    /* 1. A few hundred mid-size libraries and resources, two levels deep. */
    for (int i = 0; i < 320; i++) {
        uint64_t size = between(16 * KIB, 384 * KIB);
        snprintf(path, sizeof path, "%s/files/lib/pkg%02d/mod%d/part%03d.bin", root, i % 24, i % 3, i);
        write_file(path, size, k_mid + i % 3, 3);
        total += size;
    }
    /* 2. Some thousands of small text files, three levels deep. */
    for (int i = 0; i < 4000; i++) {
        uint64_t size = between(256, 6 * KIB);
        snprintf(path, sizeof path, "%s/files/share/locale%02d/section%d/topic%d/note%04d.txt", root,
                 i % 40, i % 5, i % 4, i);
        write_file(path, size, i % 4 == 0 ? k_mixed_small : k_text, i % 4 == 0 ? 3 : 1);
        total += size;
    }
    /* 3. Four large binaries take the rest of the 256 MiB. */
    uint64_t rest = 256 * MIB - total;
    uint64_t big[4] = {rest * 38 / 100, rest * 27 / 100, rest * 22 / 100, 0};
    big[3] = rest - big[0] - big[1] - big[2];
    static const char *const names[4] = {"bin/core.bin", "bin/engine.bin", "assets/content.pak",
                                         "data/catalog.db"};
    const enum kind *mixes[4] = {k_exe, k_exe, k_pak, k_db};
    const int mix_counts[4] = {6, 6, 4, 4};
    for (int i = 0; i < 4; i++) {
        snprintf(path, sizeof path, "%s/files/%s", root, names[i]);
        write_file(path, big[i], mixes[i], mix_counts[i]);
    }
}

/* "many": 20,000 files of 1 to 4 KiB in 50 directories. */
static void make_many(const char *root)
{
    char path[PATH_CAPACITY];
    for (int i = 0; i < 20000; i++) {
        snprintf(path, sizeof path, "%s/files/d%02d/f%05d.txt", root, i % 50, i);
        write_file(path, between(KIB, 4 * KIB), i % 4 == 0 ? k_mixed_small : k_text, i % 4 == 0 ? 3 : 1);
    }
}

/* "small": a handful of files beside the 1 MiB entry library. */
static void make_small(const char *root)
{
    char path[PATH_CAPACITY];
    static const struct { const char *name; uint64_t size; } files[] = {
        {"config.ini", 2 * KIB}, {"readme.txt", 4 * KIB}, {"data/strings.txt", 8 * KIB},
        {"data/icon.bin", 16 * KIB}, {"data/table.bin", 32 * KIB}};
    for (size_t i = 0; i < sizeof files / sizeof files[0]; i++) {
        snprintf(path, sizeof path, "%s/files/%s", root, files[i].name);
        write_file(path, files[i].size, i < 3 ? k_text : k_mixed_small, i < 3 ? 1 : 3);
    }
}

/* "padding": the data that pads the small entry library to about 1 MiB. */
static void make_padding(const char *file, uint64_t size)
{
    static const enum kind k_pad[] = {CODE, SPARSE, TEXT, RANDOM};
    write_file(file, size, k_pad, 4);
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: make_corpus app|many|small DIR | padding FILE BYTES\n");
        return 2;
    }
    draw_vocabulary();
    if (strcmp(argv[1], "app") == 0)
        make_app(argv[2]);
    else if (strcmp(argv[1], "many") == 0)
        make_many(argv[2]);
    else if (strcmp(argv[1], "small") == 0)
        make_small(argv[2]);
    else if (strcmp(argv[1], "padding") == 0 && argc == 4)
        make_padding(argv[2], strtoull(argv[3], NULL, 10));
    else
        return 2;
    return 0;
}
