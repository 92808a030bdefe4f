/* pdfsign -- the command-line front end of libpdfsign: signs PDF files,
 * tells whether they are signed, verifies their signatures and lists form
 * fields, through the library's public C interface only.
 *
 * Exit status: 0 success (signed and valid, "yes"), 1 a negative answer or a
 * failed signing, 2 usage errors and files that cannot be read. */
#define _GNU_SOURCE
#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "batch.h"
#include "json_reader.h"
#include "pdfsign.h"

#ifndef PDFSIGN_VERSION
#define PDFSIGN_VERSION "unknown"
#endif

enum { EXIT_YES = 0, EXIT_NO = 1, EXIT_TROUBLE = 2 };

/* What each command is told by: its synopsis (continuation lines indented
 * to follow "usage: "), what it does, and the options it takes. */
struct command_help {
    const char *name;
    const char *synopsis;
    const char *summary;
    const char *options;
};

static const struct command_help commands[] = {
    {"sign",
     "pdfsign sign IN.pdf OUT.pdf|- --cert FILE [--password-file FILE | --password-env NAME]\n"
     "                    [--reason TEXT] [--location TEXT] [--contact TEXT] [--visible PAGE:X,Y,W,H]\n"
     "                    [--pades [--tsa URL] [--tsa-timeout SECONDS]] [--digest sha256|sha384|sha512]\n"
     "                    [--rsa-pss] [--field NAME] [--certify no-changes|form-filling|annotations]\n"
     "                    [--font FILE.ttf] [--level B-B|B-T|B-LT|B-LTA]\n"
     "                    [--image FILE [--image-only]]\n"
     "       pdfsign sign --cert FILE [--jobs N] --output-dir DIR IN.pdf... [the options above]\n",
     "  sign       write a signed copy of IN.pdf to OUT.pdf (they may be the same file),\n"
     "             or with -, to standard output (not a terminal); what was done\n"
     "             otherwise than asked (the page moved into the document, a box that\n"
     "             cannot be seen) or what verifiers will hold against the signature (a\n"
     "             certificate not valid at the signing time) is told as a warning on\n"
     "             standard error, and the file is signed all the same; with\n"
     "             --output-dir, sign every IN.pdf into DIR under its own name, with one\n"
     "             key load and one password prompt, on N threads; exit 0 only when\n"
     "             all were signed\n",
     "  --cert FILE           credentials: PEM (certificate and RSA or EC key) or PKCS#12, or\n"
     "                        a key on a PKCS#11 token named by its URI (RFC 7512), e.g.\n"
     "                        'pkcs11:token=Signing;object=signer?module-path=/usr/lib/softhsm/libsofthsm2.so';\n"
     "                        the password is then the token's PIN\n"
     "  --password-file FILE  read the password of a PKCS#12 file or an encrypted PEM key\n"
     "                        from the first line of FILE\n"
     "  --password-env NAME   read that password from the environment variable NAME\n"
     "                        (without either, it is asked for when standard input is a\n"
     "                        terminal, and taken as empty otherwise)\n"
     "  --reason TEXT         reason written into the signature (default \"Document Approval\")\n"
     "  --location TEXT       location written into the signature (default: none)\n"
     "  --contact TEXT        contact information of the signer written into the signature\n"
     "  --visible P:X,Y,W,H   draw the signature on page P in the box at X,Y (lower-left\n"
     "                        corner) of width W and height H, in points; without the box,\n"
     "                        in the rectangle of the existing field that --field names\n"
     "  --font FILE.ttf       draw the box's texts in this TrueType font, embedded as a\n"
     "                        subset (any script the font covers; one glyph per character,\n"
     "                        left to right, no shaping); characters it lacks show as its\n"
     "                        .notdef, with a warning\n"
     "  --pades               a PAdES baseline signature (ETSI.CAdES.detached, B-B level)\n"
     "  --tsa URL             time-stamp the signature at this RFC 3161 authority (B-T\n"
     "                        level); plain http:// only, https:// through a local relay\n"
     "  --tsa-timeout SECONDS limit on the exchange with the authority (default 30)\n"
     "  --digest NAME         the digest of the signature: sha256, sha384 or sha512\n"
     "                        (default sha384 for P-384 keys, sha512 for P-521, else sha256)\n"
     "  --rsa-pss             sign by RSASSA-PSS (MGF1 with the same digest, salt of the\n"
     "                        digest's length) instead of PKCS#1 v1.5; RSA keys only\n"
     "  --field NAME          sign into the empty signature field of that fully qualified\n"
     "                        name, keeping its place on its page; when the document has no\n"
     "                        field of that name, the new field takes it (default Signature_\n"
     "                        and the time); fails for a field that is signed already or is\n"
     "                        no signature field\n"
     "  --certify LEVEL       a certification: the document's first signature, which says\n"
     "                        what later changes keep it intact: no-changes, form-filling\n"
     "                        (filling in fields and signing) or annotations (also adding,\n"
     "                        changing and removing annotations)\n"
     "  --level LEVEL         the PAdES baseline level (implies --pades): B-B; B-T (needs\n"
     "                        --tsa); B-LT, B-T and then the document security store with\n"
     "                        every certificate and its OCSP response or CRL, fetched over\n"
     "                        http:// (fails when one cannot be had); B-LTA, B-LT and then a\n"
     "                        document time-stamp\n"
     "  --image FILE          draw a PNG or JPEG image in the visible box: in its left part,\n"
     "                        beside the texts, its aspect ratio kept\n"
     "  --image-only          draw the image alone, over the whole box, without the texts\n"
     "  --output-dir DIR      sign each input into DIR under its own name\n"
     "  --jobs N              sign on N threads at once (default: the number of cores)\n"},
    {"prepare",
     "pdfsign prepare IN.pdf PREPARED.pdf --cert CERTS [--reason TEXT] [--location TEXT] [--contact TEXT]\n"
     "                    [--visible PAGE:X,Y,W,H] [--pades [--tsa URL] [--tsa-timeout SECONDS]]\n"
     "                    [--digest sha256|sha384|sha512] [--rsa-pss] [--field NAME] [--certify LEVEL]\n",
     "  prepare    the first of two steps, for a key that signs elsewhere: write\n"
     "             PREPARED.pdf, IN.pdf with everything of its signature but the value,\n"
     "             and print the digest to sign in hexadecimal on the first line and the\n"
     "             algorithm to sign it by on the second (as verify names it); CERTS\n"
     "             holds the signer's certificate and its chain (PEM or DER); the other\n"
     "             options are those of sign (a time-stamp is asked for when completing)\n",
     NULL},
    {"complete", "pdfsign complete PREPARED.pdf OUT.pdf --signature FILE\n",
     "  complete   the second step: write OUT.pdf, PREPARED.pdf with the signature of\n"
     "             FILE (its raw bytes: RSA's of the modulus's length, ECDSA's DER or\n"
     "             r || s) put in; fails, writing nothing, when the signature does not\n"
     "             verify with the certificate or PREPARED.pdf changed since\n",
     NULL},
    {"verify", "pdfsign verify [--json] [--trust PATH|system] [--online] [--at TIME] FILE...\n",
     "  verify     check every signature of each FILE: who signed, when, whether the\n"
     "             signature is valid, what it covers and whether the document changed\n"
     "             after it; with --json, print one JSON report per line instead.  Exit 0\n"
     "             when every file is signed and intact, 1 when a file is unsigned, a\n"
     "             signature invalid or the document changed after signing, 2 when a\n"
     "             file cannot be read or is not a PDF file\n"
     "             --trust PATH|system  also check that each signer's certificate chains up\n"
     "             to a certificate of PATH (a PEM file, or a directory of PEM or DER files;\n"
     "             system: /etc/ssl/certs/ca-certificates.crt), show each chain's verdict\n"
     "             and names, and exit 0 only when every chain is trusted; 2 when the\n"
     "             trust store cannot be read or holds no certificate.  With a trust store,\n"
     "             each signature's revocation is shown too (good, revoked or unknown), from\n"
     "             the data the document carries; nothing is fetched unless asked\n"
     "             --online     also fetch OCSP responses or CRLs over http:// for the\n"
     "             certificates whose data the document lacks (implies --trust system\n"
     "             when no --trust is given)\n"
     "             --at TIME    verify as of TIME (ISO 8601, e.g. 2030-01-01T12:00:00Z)\n"
     "             instead of now (implies --trust system likewise)\n",
     NULL},
    {"extend",
     "pdfsign extend IN.pdf OUT.pdf --level B-LT|B-LTA [--tsa URL] [--tsa-timeout SECONDS]\n"
     "                    [--trust PATH]\n",
     "  extend     write a copy of the signed IN.pdf to OUT.pdf (they may be the same file)\n"
     "             with long-term validation data for all its signatures: B-LT adds the\n"
     "             document security store (every certificate and its OCSP response or\n"
     "             CRL, fetched over http://), B-LTA then a document time-stamp from --tsa.\n"
     "             Exit 0 when written, 1 when the data cannot be had, 2 on usage errors\n",
     "  --level LEVEL         B-LT or B-LTA (which needs --tsa)\n"
     "  --tsa URL             the RFC 3161 authority of the document time-stamp\n"
     "  --tsa-timeout SECONDS limit on each exchange over the network (default 30)\n"
     "  --trust PATH          certificates (a PEM file or a directory) that complete the\n"
     "                        chains the document carries (default: the system's bundle)\n"},
    {"fields", "pdfsign fields [--json] FILE\n",
     "  fields     list the form fields of FILE that hold a value, one line each: the\n"
     "             fully qualified name, the type (Btn, Tx, Ch or Sig), signed or empty\n"
     "             for a signature field (- for others), the 1-based page and the\n"
     "             rectangle x1 y1 x2 y2 of its first widget (- when not found), separated\n"
     "             by tabs; with --json, the JSON array instead.  Exit 0 when listed, 2\n"
     "             when FILE cannot be read or is not a PDF file\n",
     NULL},
    {"is-signed", "pdfsign is-signed FILE\n",
     "  is-signed  print yes or no; exit 0 for yes, 1 for no, 2 when FILE cannot be read\n"
     "             or is not a PDF file\n",
     NULL},
};
enum { COMMAND_SIGN, COMMAND_PREPARE, COMMAND_COMPLETE, COMMAND_VERIFY, COMMAND_EXTEND, COMMAND_FIELDS,
       COMMAND_IS_SIGNED, COMMAND_COUNT };

static const char general_synopsis[] = "pdfsign COMMAND --help\n"
                                       "       pdfsign --help | --version\n";

/* The synopsis of one command, or of all of them when which is COMMAND_COUNT. */
static void print_usage(FILE *to, int which) {
    if (which < COMMAND_COUNT) {
        fprintf(to, "usage: %s", commands[which].synopsis);
        return;
    }
    for (int i = 0; i < COMMAND_COUNT; i++) fprintf(to, "%s%s", i ? "       " : "usage: ", commands[i].synopsis);
    fprintf(to, "       %s", general_synopsis);
}

/* The help of one command, or of all of them when which is COMMAND_COUNT,
 * on standard output. */
static int print_help(int which) {
    print_usage(stdout, which);
    if (which < COMMAND_COUNT) {
        printf("\n%s", commands[which].summary);
        if (commands[which].options) printf("\nOptions:\n%s", commands[which].options);
        return EXIT_YES;
    }
    fputs("\nCommands:\n", stdout);
    for (int i = 0; i < COMMAND_COUNT; i++) fputs(commands[i].summary, stdout);
    printf("\nOptions of sign:\n%s", commands[COMMAND_SIGN].options);
    return EXIT_YES;
}

/* What a parser answers for --help, for its command to print the help. */
enum { ASKED_FOR_HELP = -1 };

static int asks_for_help(const char *arg) { return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0; }

/* A usage error of one command (or of none, COMMAND_COUNT): the message and
 * that synopsis on standard error. */
static int usage_error(int which, const char *message) {
    if (message) fprintf(stderr, "pdfsign: %s\n", message);
    print_usage(stderr, which);
    return EXIT_TROUBLE;
}

/* ---- Signals that end the tool --------------------------------------------- */

/* The signals that end the tool, caught where it must tidy up first: at
 * the password prompt and while it signs. */
static const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
enum { ENDING_SIGNALS = sizeof ending_signals / sizeof ending_signals[0] };

/* Catches those of the ending signals that are not ignored with handler
 * (which runs with the others blocked), keeping the actions before in
 * saved for release_ending_signals. */
static void catch_ending_signals(void (*handler)(int), struct sigaction saved[ENDING_SIGNALS]) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < ENDING_SIGNALS; i++) sigaddset(&action.sa_mask, ending_signals[i]);
    for (int i = 0; i < ENDING_SIGNALS; i++) {
        sigaction(ending_signals[i], NULL, &saved[i]);
        if (saved[i].sa_handler != SIG_IGN) sigaction(ending_signals[i], &action, NULL);
    }
}

static void release_ending_signals(const struct sigaction saved[ENDING_SIGNALS]) {
    for (int i = 0; i < ENDING_SIGNALS; i++) sigaction(ending_signals[i], &saved[i], NULL);
}

/* From a handler, once it has tidied up: ends the tool by the signal it
 * caught, so that its caller sees it interrupted (a shell says 128 + the
 * signal's number). */
static void end_by_signal(int sig) {
    signal(sig, SIG_DFL);
    raise(sig);
}

/* ---- Passwords ----------------------------------------------------------- */

/* A password held in memory of its own, wiped when released. */
struct password {
    char *text; /* NULL: none given */
    size_t size;
};

static void password_release(struct password *pw) {
    if (pw->text) {
        explicit_bzero(pw->text, pw->size);
        free(pw->text);
    }
    pw->text = NULL;
    pw->size = 0;
}

/* Keeps the first line of text (without its line end) as the password. */
static int password_from_text(struct password *pw, const char *text, size_t len) {
    size_t line = 0;
    while (line < len && text[line] != '\n' && text[line] != '\r') line++;
    pw->size = line + 1;
    pw->text = malloc(pw->size);
    if (!pw->text) return -1;
    memcpy(pw->text, text, line);
    pw->text[line] = 0;
    return 0;
}

static int password_from_file(struct password *pw, const char *path) {
    char buffer[4096];
    FILE *file = fopen(path, "rb");
    if (!file) {
        fprintf(stderr, "pdfsign: cannot open password file %s: %s\n", path, strerror(errno));
        return -1;
    }
    setvbuf(file, NULL, _IONBF, 0); /* read straight into buffer: no copy left in stdio's */
    size_t len = fread(buffer, 1, sizeof buffer, file);
    int failed = ferror(file);
    fclose(file);
    int result = failed ? -1 : password_from_text(pw, buffer, len);
    explicit_bzero(buffer, sizeof buffer);
    if (result) fprintf(stderr, "pdfsign: cannot read password file %s\n", path);
    return result;
}

static int password_from_env(struct password *pw, const char *name) {
    const char *value = getenv(name);
    if (!value) {
        fprintf(stderr, "pdfsign: environment variable %s is not set\n", name);
        return -1;
    }
    return password_from_text(pw, value, strlen(value));
}

/* The terminal's settings from before the prompt switched echo off and
 * while it is off, and the prompt's words, for a signal at the prompt to
 * put echo back and, after a stop, to ask again. */
static struct termios prompt_saved, prompt_silent;
static volatile sig_atomic_t prompt_quiet;
static const char *prompt_words[3];

static void restore_terminal_and_end(int sig) {
    if (prompt_quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &prompt_saved);
    if (write(STDERR_FILENO, "\n", 1) < 0) { /* nothing more to do */ }
    end_by_signal(sig);
}

static void write_prompt(void) {
    for (int i = 0; i < 3 && prompt_words[i]; i++)
        if (write(STDERR_FILENO, prompt_words[i], strlen(prompt_words[i])) < 0) return;
}

static void stop_at_prompt(int sig);

/* Catches SIGTSTP (Ctrl-Z) at the prompt with stop_at_prompt, unless it is
 * ignored; the action before goes to saved. */
static void catch_stop(struct sigaction *saved) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = stop_at_prompt;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < ENDING_SIGNALS; i++) sigaddset(&action.sa_mask, ending_signals[i]);
    if (saved) sigaction(SIGTSTP, NULL, saved);
    if (!saved || saved->sa_handler != SIG_IGN) sigaction(SIGTSTP, &action, NULL);
}

/* Ctrl-Z at the prompt: echo goes back on while the tool is stopped; once
 * continued, echo goes off again and the prompt asks anew (what was typed
 * before the stop is gone). */
static void stop_at_prompt(int sig) {
    int saved_errno = errno;
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, sig);
    if (prompt_quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &prompt_saved);
    if (write(STDERR_FILENO, "\n", 1) < 0) { /* nothing more to do */ }
    signal(sig, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &stopping, NULL);
    raise(sig); /* stopped here until continued */
    sigprocmask(SIG_BLOCK, &stopping, NULL);
    catch_stop(NULL);
    if (prompt_quiet) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &prompt_silent);
        write_prompt();
    }
    errno = saved_errno;
}

/* Reads one line from fd straight into line (size bytes), without a buffer
 * of stdio that would keep a copy: its length without the line end, or -1
 * at the end of input before a line end, or when the line does not fit
 * (the rest of it is read and dropped). */
static long read_secret_line(int fd, char *line, size_t size) {
    size_t len = 0;
    int fits = 1;
    for (;;) {
        char c;
        ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return -1;
        if (c == '\n') break;
        if (len + 1 < size) line[len++] = c;
        else fits = 0;
    }
    line[len] = 0;
    return fits ? (long)len : -1;
}

/* Whether the credentials are a key on a PKCS#11 token, named by a URI. */
static int is_token_uri(const char *cert) {
    return strncasecmp(cert, "pkcs11:", 7) == 0;
}

/* Whether a token's URI says where its PIN is (pin-source or pin-value
 * among the attributes after '?'). */
static int token_uri_gives_pin(const char *cert) {
    for (const char *at = strchr(cert, '?'); at; at = strchr(at, '&')) {
        at++;  /* past the '?' or '&' */
        if (strncmp(at, "pin-source=", 11) == 0 || strncmp(at, "pin-value=", 10) == 0) return 1;
    }
    return 0;
}

/* Asks on the terminal with echo switched off; echo comes back also when a
 * signal ends the program at the prompt, and while Ctrl-Z stops it. */
static int password_from_prompt(struct password *pw, const char *cert_path) {
    struct sigaction before[ENDING_SIGNALS], before_stop;
    char buffer[1024];
    if (tcgetattr(STDIN_FILENO, &prompt_saved) != 0) return -1;
    prompt_silent = prompt_saved;
    prompt_silent.c_lflag &= ~(tcflag_t)ECHO;
    if (is_token_uri(cert_path)) { /* the URI may hold a PIN */
        prompt_words[0] = "PIN of the PKCS#11 token: ";
        prompt_words[1] = NULL;
    } else {
        prompt_words[0] = "Password for ";
        prompt_words[1] = cert_path;
        prompt_words[2] = ": ";
    }
    catch_ending_signals(restore_terminal_and_end, before);
    catch_stop(&before_stop);
    write_prompt();
    prompt_quiet = 1;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &prompt_silent);
    long len = read_secret_line(STDIN_FILENO, buffer, sizeof buffer);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &prompt_saved);
    prompt_quiet = 0;
    sigaction(SIGTSTP, &before_stop, NULL);
    release_ending_signals(before);
    fputc('\n', stderr);
    int result = len >= 0 ? password_from_text(pw, buffer, (size_t)len) : -1;
    explicit_bzero(buffer, sizeof buffer);
    if (len < 0) fprintf(stderr, "pdfsign: no password of at most %zu bytes was typed\n", sizeof buffer - 1);
    return result;
}

/* ---- Files --------------------------------------------------------------- */

/* The first bytes of a file, up to size, into buffer: how many, or -1 when
 * it cannot be read. */
static long read_file_head(const char *path, char *buffer, size_t size) {
    FILE *file = fopen(path, "rb");
    if (!file) return -1;
    size_t len = fread(buffer, 1, size, file);
    int failed = ferror(file);
    fclose(file);
    return failed ? -1 : (long)len;
}

/* PEM credentials carry no password; anything else is a PKCS#12 container. */
/* Whether the credentials at path need a password: a PKCS#12 container
 * (anything that is not PEM text), or PEM text whose key is encrypted. */
static int credentials_need_password(const char *path) {
    static const char encrypted[] = "-----BEGIN ENCRYPTED PRIVATE KEY-----";
    char chunk[65536];
    long len = read_file_head(path, chunk, sizeof chunk);
    if (len <= 0 || memmem(chunk, (size_t)len, "-----BEGIN", 10) == NULL) return 1;
    return memmem(chunk, (size_t)len, encrypted, sizeof encrypted - 1) != NULL;
}

/* Whether a file is a PDF file by the rule of the library's verification:
 * "%PDF-" begins within its first 1024 bytes.  1 or 0, or -1 when it
 * cannot be read. */
static int file_has_pdf_header(const char *path) {
    char head[1024 + 4];
    long len = read_file_head(path, head, sizeof head);
    if (len < 0) return -1;
    return memmem(head, (size_t)len, "%PDF-", 5) != NULL;
}

/* ---- sign ------------------------------------------------------------------ */

/* Where the file system cannot keep the new output nameless until it is
 * complete, the library gives it a name beside the target,
 * ".pdfsign-....tmp", while it is written.  A signal that ends the tool
 * meanwhile removes it: every open file of this process of such a name.
 * Only calls that are safe in a signal handler. */
static int is_temporary_name(const char *path, size_t len) {
    static const char prefix[] = ".pdfsign-", suffix[] = ".tmp";
    const char *name = path;
    for (size_t i = 0; i < len; i++)
        if (path[i] == '/') name = path + i + 1;
    size_t name_len = len - (size_t)(name - path);
    return name_len > sizeof prefix + sizeof suffix - 2 && memcmp(name, prefix, sizeof prefix - 1) == 0 &&
           memcmp(name + name_len - (sizeof suffix - 1), suffix, sizeof suffix - 1) == 0;
}

static void remove_temporaries(void) {
    for (int fd = 3; fd < 1024; fd++) {
        char link[32] = "/proc/self/fd/", path[4096];
        size_t at = strlen(link);
        char digits[8];
        int count = 0;
        for (int rest = fd; rest; rest /= 10) digits[count++] = (char)('0' + rest % 10);
        while (count) link[at++] = digits[--count];
        link[at] = 0;
        ssize_t len = readlink(link, path, sizeof path - 1);
        if (len <= 0 || !is_temporary_name(path, (size_t)len)) continue;
        path[len] = 0;
        unlink(path);
    }
}

static void end_while_signing(int signal_number) {
    remove_temporaries();
    end_by_signal(signal_number);
}

struct sign_args {
    const char *input, *output, *cert, *password_file, *password_env, *tsa_timeout, *output_dir, *jobs_text;
    const char *certify, *level;
    int field_box; /* --visible without a box: the existing field's rectangle */
    const char **inputs; /* with --output-dir: every positional argument */
    int input_count, jobs;
    pdfsign_options options;
};

/* The PAdES baseline levels, in order. */
static const char *const pades_levels[] = {"B-B", "B-T", "B-LT", "B-LTA"};
enum { LEVEL_B, LEVEL_T, LEVEL_LT, LEVEL_LTA, LEVEL_COUNT };

/* The level that text names, or -1. */
static int level_named(const char *text) {
    for (int i = 0; i < LEVEL_COUNT; i++)
        if (strcmp(text, pades_levels[i]) == 0) return i;
    return -1;
}

/* Sets the options of a level: PAdES, then the DSS and the archive
 * time-stamp as it asks. */
static void apply_level(int level, pdfsign_options *o) {
    o->pades = 1;
    o->ltv = level >= LEVEL_LT;
    o->archive_timestamp = level == LEVEL_LTA;
}

/* Whether a box follows --visible at argv[i]: a next argument that begins
 * with a digit and holds a colon (one that does not parse is then an error). */
static int box_follows(int argc, char **argv, int i) {
    if (i + 1 >= argc) return 0;
    const char *next = argv[i + 1];
    return isdigit((unsigned char)next[0]) && strchr(next, ':') != NULL;
}

/* The certification level that a --certify word names, or -1. */
static int certify_level(const char *word) {
    static const char *const levels[] = {"no-changes", "form-filling", "annotations"};
    for (int i = 0; i < 3; i++)
        if (strcmp(word, levels[i]) == 0) return i + 1;
    return -1;
}

/* Reads PAGE:X,Y,W,H. */
static int parse_box(const char *text, pdfsign_options *o) {
    char *end;
    long page = strtol(text, &end, 10);
    if (end == text || *end != ':' || page < 1 || page > 1000000) return -1;
    float *values[4] = {&o->x, &o->y, &o->width, &o->height};
    const char *at = end + 1;
    for (int i = 0; i < 4; i++) {
        *values[i] = strtof(at, &end);
        if (end == at || *end != (i < 3 ? ',' : '\0') || !isfinite(*values[i])) return -1;
        at = end + 1;
    }
    o->visible = 1;
    o->page = (int)page;
    return 0;
}

/* Reads the options of sign and prepare (`which`) into a; positional
 * arguments go into a->inputs (room for argc), checked by the caller. */
static int parse_sign_options(int argc, char **argv, int which, struct sign_args *a) {
    for (int i = 0; i < argc; i++) {
        const char *arg = argv[i];
        const char **target = NULL;
        if (asks_for_help(arg)) return ASKED_FOR_HELP;
        if (strcmp(arg, "--cert") == 0) target = &a->cert;
        else if (strcmp(arg, "--reason") == 0) target = &a->options.reason;
        else if (strcmp(arg, "--location") == 0) target = &a->options.location;
        else if (strcmp(arg, "--contact") == 0) target = &a->options.contact_info;
        else if (strcmp(arg, "--image") == 0) target = &a->options.image_path;
        else if (strcmp(arg, "--image-only") == 0) {
            a->options.hide_text = 1;
            continue;
        }
        else if (strcmp(arg, "--tsa") == 0) target = &a->options.tsa_url;
        else if (strcmp(arg, "--tsa-timeout") == 0) target = &a->tsa_timeout;
        else if (strcmp(arg, "--digest") == 0) target = &a->options.digest;
        else if (strcmp(arg, "--field") == 0) target = &a->options.field_name;
        else if (strcmp(arg, "--level") == 0) target = &a->level;
        else if (strcmp(arg, "--font") == 0) target = &a->options.font_path;
        else if (strcmp(arg, "--pades") == 0) {
            a->options.pades = 1;
            continue;
        } else if (strcmp(arg, "--rsa-pss") == 0) {
            a->options.rsa_pss = 1;
            continue;
        }
        else if (which == COMMAND_SIGN && strcmp(arg, "--password-file") == 0) target = &a->password_file;
        else if (which == COMMAND_SIGN && strcmp(arg, "--password-env") == 0) target = &a->password_env;
        else if (which == COMMAND_SIGN && strcmp(arg, "--output-dir") == 0) target = &a->output_dir;
        else if (which == COMMAND_SIGN && strcmp(arg, "--jobs") == 0) target = &a->jobs_text;
        else if (strcmp(arg, "--certify") == 0) target = &a->certify;
        else if (strcmp(arg, "--visible") == 0) {
            if (!box_follows(argc, argv, i)) {
                a->options.visible = 1;
                a->field_box = 1;
                continue;
            }
            if (parse_box(argv[++i], &a->options) != 0)
                return usage_error(which, "--visible takes PAGE:X,Y,W,H, for example 1:36,36,200,50");
            continue;
        } else if (which == COMMAND_SIGN && strcmp(arg, "--password") == 0) {
            return usage_error(which, "passwords are not taken on the command line: use --password-file or --password-env");
        } else if (arg[0] == '-' && arg[1] == '-') {
            fprintf(stderr, "pdfsign: unknown option %s\n", arg);
            return usage_error(which, NULL);
        } else {
            a->inputs[a->input_count++] = arg;
            continue;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "pdfsign: %s needs a value\n", arg);
            return usage_error(which, NULL);
        }
        *target = argv[++i];
    }
    return 0;
}

/* Reads a whole number from 1 to most: it, or 0. */
static long whole_number(const char *text, long most) {
    char *end;
    long value = strtol(text, &end, 10);
    return end == text || *end || value < 1 || value > most ? 0 : value;
}

/* Checks the options of sign and prepare that go together. */
static int check_sign_options(int which, struct sign_args *a) {
    if (!a->cert) return usage_error(which, which == COMMAND_SIGN ? "sign needs --cert FILE" : "prepare needs --cert CERTS");
    if (a->password_file && a->password_env)
        return usage_error(which, "give either --password-file or --password-env, not both");
    const char *digest = a->options.digest;
    if (digest && strcmp(digest, "sha256") != 0 && strcmp(digest, "sha384") != 0 && strcmp(digest, "sha512") != 0)
        return usage_error(which, "--digest takes sha256, sha384 or sha512");
    if (a->level) {
        int level = level_named(a->level);
        if (level < 0) return usage_error(which, "--level takes B-B, B-T, B-LT or B-LTA");
        if (level >= LEVEL_T && !a->options.tsa_url) return usage_error(which, "--level B-T and above need --tsa");
        apply_level(level, &a->options);
    }
    if (a->field_box && !a->options.field_name)
        return usage_error(which, "--visible without a box needs --field NAME, whose rectangle it takes");
    if (a->certify) {
        a->options.certify = certify_level(a->certify);
        if (a->options.certify < 0)
            return usage_error(which, "--certify takes no-changes, form-filling or annotations");
    }
    if ((a->options.tsa_url || a->tsa_timeout) && !a->options.pades)
        return usage_error(which, "--tsa and --tsa-timeout go with --pades");
    if (a->options.hide_text && !a->options.image_path)
        return usage_error(which, "--image-only goes with --image FILE");
    if (a->tsa_timeout) {
        long seconds = whole_number(a->tsa_timeout, 3600);
        if (!seconds) return usage_error(which, "--tsa-timeout takes a number of seconds from 1 to 3600");
        a->options.tsa_timeout_seconds = (int)seconds;
    }
    if (a->jobs_text) {
        a->jobs = (int)whole_number(a->jobs_text, 1024);
        if (!a->jobs) return usage_error(which, "--jobs takes a number of threads from 1 to 1024");
    }
    return 0;
}

/* Two names of inputs that are the same after their last slash, or NULL. */
static int compare_names(const void *x, const void *y) {
    return strcmp(batch_output_name(*(const char *const *)x), batch_output_name(*(const char *const *)y));
}

static const char *repeated_name(const char **inputs, int count) {
    const char **sorted = malloc((size_t)count * sizeof *sorted);
    if (!sorted) return NULL;
    memcpy(sorted, inputs, (size_t)count * sizeof *sorted);
    qsort(sorted, (size_t)count, sizeof *sorted, compare_names);
    const char *repeated = NULL;
    for (int i = 1; i < count && !repeated; i++)
        if (compare_names(&sorted[i - 1], &sorted[i]) == 0) repeated = sorted[i];
    free(sorted);
    return repeated;
}

static int parse_sign_args(int argc, char **argv, struct sign_args *a) {
    int status = parse_sign_options(argc, argv, COMMAND_SIGN, a);
    if (status) return status;
    if (a->output_dir) {
        if (a->input_count < 1) return usage_error(COMMAND_SIGN, "sign --output-dir needs at least one input");
        const char *repeated = repeated_name(a->inputs, a->input_count);
        if (repeated) {
            fprintf(stderr, "pdfsign: two inputs are named %s: their signed copies would overwrite each other\n",
                    batch_output_name(repeated));
            return usage_error(COMMAND_SIGN, NULL);
        }
    } else {
        if (a->jobs_text) return usage_error(COMMAND_SIGN, "--jobs goes with --output-dir");
        if (a->input_count < 2) return usage_error(COMMAND_SIGN, "sign needs an input and an output file");
        if (a->input_count > 2)
            return usage_error(COMMAND_SIGN, "sign takes one input and one output file (many with --output-dir)");
        a->input = a->inputs[0];
        a->output = a->inputs[1];
    }
    return check_sign_options(COMMAND_SIGN, a);
}

/* Each line of the library's warnings on standard error, as "pdfsign:
 * warning: ...", its control characters shown as '?'. */
static void print_warnings(const char *warnings) {
    while (*warnings) {
        size_t len = strcspn(warnings, "\n");
        fputs("pdfsign: warning: ", stderr);
        for (size_t i = 0; i < len; i++) {
            unsigned char c = (unsigned char)warnings[i];
            fputc(c < 0x20 || c == 0x7f ? '?' : c, stderr);
        }
        fputc('\n', stderr);
        warnings += len + (warnings[len] == '\n');
    }
}

/* The number of cores this process may run on (its affinity, else the
 * cores online). */
static int core_count(void) {
    cpu_set_t set;
    long cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : sysconf(_SC_NPROCESSORS_ONLN);
    return cores < 1 ? 1 : cores > 1024 ? 1024 : (int)cores;
}

/* Signs every input into the output folder with one signer: the exit status. */
/* 1 when path is a folder; else 0, said on standard error. */
static int is_folder(const char *path) {
    struct stat folder;
    int found = stat(path, &folder) == 0;
    if (found && S_ISDIR(folder.st_mode)) return 1;
    fprintf(stderr, "pdfsign: %s is not a folder%s%s\n", path, found ? "" : ": ", found ? "" : strerror(errno));
    return 0;
}

static int sign_into_folder(struct sign_args *a, const char *password) {
    pdfsign_signer *signer = pdfsign_signer_open(a->cert, password, &a->options);
    if (!signer) {
        fprintf(stderr, "pdfsign: %s\n", pdfsign_last_error());
        return EXIT_NO;
    }
    int failed = sign_batch(signer, a->inputs, a->input_count, a->output_dir, a->jobs ? a->jobs : core_count(),
                            &a->options);
    pdfsign_signer_close(signer);
    if (failed < 0) fprintf(stderr, "pdfsign: out of memory\n");
    return failed == 0 ? EXIT_YES : EXIT_NO;
}

static int command_sign(int argc, char **argv) {
    struct sign_args a;
    memset(&a, 0, sizeof a);
    pdfsign_options_init(&a.options);
    a.inputs = malloc((size_t)(argc + 1) * sizeof *a.inputs);
    if (!a.inputs) return EXIT_TROUBLE;
    int status = parse_sign_args(argc, argv, &a);
    if (status == ASKED_FOR_HELP) {
        free(a.inputs);
        return print_help(COMMAND_SIGN);
    }
    if (!status && !a.output_dir && strcmp(a.output, "-") == 0 && isatty(STDOUT_FILENO)) {
        fprintf(stderr, "pdfsign: standard output is a terminal: redirect it, or name an output file\n");
        status = EXIT_TROUBLE;
    }
    if (!status && a.output_dir && !is_folder(a.output_dir)) status = EXIT_TROUBLE;
    if (status) {
        free(a.inputs);
        return status;
    }

    struct password pw = {NULL, 0};
    int got = 0;
    if (a.password_file) got = password_from_file(&pw, a.password_file);
    else if (a.password_env) got = password_from_env(&pw, a.password_env);
    else if (isatty(STDIN_FILENO) && credentials_need_password(a.cert) && !token_uri_gives_pin(a.cert))
        got = password_from_prompt(&pw, a.cert);
    if (got) {
        password_release(&pw);
        free(a.inputs);
        return EXIT_TROUBLE;
    }

    struct sigaction saved[ENDING_SIGNALS];
    catch_ending_signals(end_while_signing, saved);
    if (a.output_dir) {
        status = sign_into_folder(&a, pw.text);
        release_ending_signals(saved);
        password_release(&pw);
        free(a.inputs);
        return status;
    }
    int signed_ok = strcmp(a.output, "-") == 0
                        ? pdfsign_sign_to_fd(a.input, STDOUT_FILENO, a.cert, pw.text, &a.options)
                        : pdfsign_sign_with_options(a.input, a.output, a.cert, pw.text, &a.options);
    release_ending_signals(saved);
    password_release(&pw);
    free(a.inputs);
    if (!signed_ok) {
        fprintf(stderr, "pdfsign: %s\n", pdfsign_last_error());
        return EXIT_NO;
    }
    print_warnings(pdfsign_last_warnings());
    return EXIT_YES;
}

/* ---- verify and is-signed -------------------------------------------------- */

/* The string value (or "" when value is none) into out, its control
 * characters shown as '?' so that none reaches the terminal.  Returns out. */
static const char *value_text(const struct json_document *doc, size_t value, char *out, size_t size) {
    size_t length = json_string(doc, value, out, size);
    if (length == JSON_NONE) length = 0;
    for (size_t i = 0; i < length; i++)
        if ((unsigned char)out[i] < 0x20 || out[i] == 0x7f) out[i] = '?';
    out[length] = 0;
    return out;
}

static const char *member_text(const struct json_document *doc, size_t object, const char *name, char *out,
                               size_t size) {
    return value_text(doc, json_member(doc, object, name), out, size);
}

static int member_is_true(const struct json_document *doc, size_t object, const char *name) {
    return json_is(doc, json_member(doc, object, name), JSON_TRUE);
}

/* The verdict on the chain of one signature object: 1 when it is trusted,
 * 0 when it is not, -1 when the report has none. */
static int chain_verdict(const struct json_document *doc, size_t object) {
    char verdict[32];
    if (!json_is(doc, json_member(doc, object, "chain"), JSON_STRING)) return -1;
    return strcmp(member_text(doc, object, "chain", verdict, sizeof verdict), "trusted") == 0;
}

/* Prints the chain of one signature object as "verdict: CN=... > CN=...". */
static void print_chain(const struct json_document *doc, size_t object) {
    char verdict[32], reason[32], name[512];
    member_text(doc, object, "chain_reason", reason, sizeof reason);
    printf("    Chain: %s%s%s%s:", member_text(doc, object, "chain", verdict, sizeof verdict), reason[0] ? " (" : "",
           reason, reason[0] ? ")" : "");
    size_t subjects = json_member(doc, object, "chain_subjects");
    int i = 0;
    for (size_t v = json_first(doc, subjects); json_is(doc, v, JSON_STRING); v = json_next(doc, v), i++)
        printf("%s %s", i ? " >" : "", value_text(doc, v, name, sizeof name));
    putchar('\n');
}

static const char *coverage_text(const char *coverage) {
    if (strcmp(coverage, "whole") == 0) return "the whole document";
    if (strcmp(coverage, "revision") == 0) return "an earlier revision of the document";
    return "only part of the document";
}

/* What changed after a signature; for a certification, "signatures" says
 * that only what it permits changed. */
static const char *changes_text(const char *changes, const char *certification) {
    if (strcmp(changes, "none") == 0) return "no";
    if (strcmp(changes, "signatures") == 0)
        return certification[0] ? "only as its certification permits" : "only by later signatures";
    return "yes";
}

/* What a certification permits after it, by its report name. */
static const char *certification_text(const char *certification) {
    if (strcmp(certification, "no-changes") == 0) return "no changes permitted";
    if (strcmp(certification, "form-filling") == 0) return "form filling and signing permitted";
    return "form filling, signing and annotations permitted";
}

/* 1 for the algorithms of the report whose hash, SHA-1, no longer stands
 * against forgery ("rsa-pkcs1-sha1" and the like). */
static int is_weak_algorithm(const char *algorithm) {
    size_t len = strlen(algorithm);
    return len >= 5 && strcmp(algorithm + len - 5, "-sha1") == 0;
}

/* A short readable account of one report, in the manner of pdfsig. */
static void print_summary(const char *path, const struct json_document *doc) {
    if (json_member(doc, 0, "error") != JSON_NONE) {
        char error[64];
        member_text(doc, 0, "error", error, sizeof error);
        printf("%s: %s\n", path, strcmp(error, "Not a PDF file") == 0 ? "not a PDF file" : "cannot be read");
        return;
    }
    if (!member_is_true(doc, 0, "signed")) {
        printf("%s: not signed\n", path);
        return;
    }
    printf("%s:\n", path);
    int number = 0;
    for (size_t sig = json_first(doc, json_member(doc, 0, "signatures")); sig != JSON_NONE; sig = json_next(doc, sig)) {
        char signer[512], date[64], before[32], after[32], status[32], coverage[16], changes[16];
        char stamp[32], stamp_chain[16], algorithm[32], certification[16], kind[16], level[8];
        member_text(doc, sig, "signer", signer, sizeof signer);
        member_text(doc, sig, "kind", kind, sizeof kind);
        member_text(doc, sig, "date", date, sizeof date);
        member_text(doc, sig, "cert_not_before", before, sizeof before);
        member_text(doc, sig, "cert_not_after", after, sizeof after);
        member_text(doc, sig, "cert_status", status, sizeof status);
        member_text(doc, sig, "coverage", coverage, sizeof coverage);
        member_text(doc, sig, "changes_after", changes, sizeof changes);
        member_text(doc, sig, "timestamp", stamp, sizeof stamp);
        member_text(doc, sig, "timestamp_chain", stamp_chain, sizeof stamp_chain);
        member_text(doc, sig, "algorithm", algorithm, sizeof algorithm);
        member_text(doc, sig, "certification", certification, sizeof certification);
        printf("  Signature #%d:\n", ++number);
        if (strcmp(kind, "timestamp") == 0) printf("    Kind: document time-stamp\n");
        printf("    Signer: %s\n", signer);
        printf("    Signing date: %s\n", date[0] ? date : "unknown");
        printf("    Signature: %s\n", member_is_true(doc, sig, "valid") ? "valid" : "NOT valid");
        printf("    Covers: %s\n", coverage_text(coverage));
        if (certification[0]) printf("    Certification: %s\n", certification_text(certification));
        printf("    Changed after signing: %s\n", changes_text(changes, certification));
        if (before[0]) printf("    Certificate: %s (%s to %s)\n", status, before, after);
        else printf("    Certificate: %s\n", status);
        if (algorithm[0]) printf("    Algorithm: %s%s\n", algorithm, is_weak_algorithm(algorithm) ? " (weak: SHA-1)" : "");
        if (chain_verdict(doc, sig) >= 0) {
            char revocation[16];
            print_chain(doc, sig);
            printf("    Revocation: %s\n", member_text(doc, sig, "revocation", revocation, sizeof revocation));
        }
        if (stamp[0])
            printf("    Time-stamp: %s (%s%s%s)\n", stamp,
                   member_is_true(doc, sig, "timestamp_valid") ? "valid" : "NOT valid",
                   stamp_chain[0] ? ", authority " : "", stamp_chain);
        if (member_text(doc, sig, "pades_level", level, sizeof level)[0]) printf("    PAdES level: %s\n", level);
    }
    printf("  Document intact: %s\n", member_is_true(doc, 0, "document_intact") ? "yes" : "NO");
}

/* 1 when the report has signatures and every chain is trusted. */
static int all_chains_trusted(const struct json_document *doc) {
    int all = 1, number = 0;
    for (size_t sig = json_first(doc, json_member(doc, 0, "signatures")); sig != JSON_NONE; sig = json_next(doc, sig)) {
        number++;
        if (chain_verdict(doc, sig) != 1) all = 0;
    }
    return all && number > 0;
}

static int command_verify(int argc, char **argv) {
    const char *trust = NULL, *at = NULL;
    int json = 0, trusted = 0, online = 0, files = 0, store_told = 0;
    for (int i = 0; i < argc; i++) {
        if (asks_for_help(argv[i])) return print_help(COMMAND_VERIFY);
        if (strcmp(argv[i], "--json") == 0) {
            json = 1;
            argv[i] = NULL;
        } else if (strcmp(argv[i], "--trust") == 0) {
            if (i + 1 >= argc) return usage_error(COMMAND_VERIFY, "--trust takes a PEM file, a directory or system");
            trusted = 1;
            trust = strcmp(argv[++i], "system") == 0 ? NULL : argv[i];
            argv[i - 1] = argv[i] = NULL;
        } else if (strcmp(argv[i], "--online") == 0) {
            online = trusted = 1;
            argv[i] = NULL;
        } else if (strcmp(argv[i], "--at") == 0) {
            if (i + 1 >= argc) return usage_error(COMMAND_VERIFY, "--at takes an ISO 8601 time");
            trusted = 1;
            at = argv[++i];
            argv[i - 1] = argv[i] = NULL;
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            fprintf(stderr, "pdfsign: unknown option %s\n", argv[i]);
            return usage_error(COMMAND_VERIFY, NULL);
        } else {
            files++;
        }
    }
    if (files < 1) return usage_error(COMMAND_VERIFY, "verify needs at least one file");
    int status = EXIT_YES;
    for (int i = 0; i < argc; i++) {
        if (!argv[i]) continue;
        pdfsign_verify_options options;
        pdfsign_verify_options_init(&options);
        options.trust_path = trust;
        options.online = online;
        options.at_time = at;
        const char *report = trusted ? pdfsign_verify_with_options(argv[i], &options) : pdfsign_verify(argv[i]);
        struct json_document doc;
        enum json_status read = json_parse(&doc, report, strlen(report));
        if (json) printf("%s\n", report);
        if (read != JSON_OK) {
            if (!json) printf("%s: cannot be read\n", argv[i]);
            fprintf(stderr, "pdfsign: the report on %s does not read as JSON (%s at byte %zu)\n", argv[i],
                    json_status_text(read), doc.error_at);
            json_release(&doc);
            status = EXIT_TROUBLE;
            continue;
        }
        if (!json) print_summary(argv[i], &doc);
        if (json_member(&doc, 0, "error") != JSON_NONE) {
            fprintf(stderr, "pdfsign: %s\n", pdfsign_last_error());
            status = EXIT_TROUBLE;
        } else if (!member_is_true(&doc, 0, "document_intact")) {
            /* Unsigned, a signature not valid, or a change after signing. */
            if (status == EXIT_YES) status = EXIT_NO;
        }
        if (trusted) {
            /* A store that cannot be read is trouble, whatever the files say. */
            char reason[512];
            if (json_is(&doc, json_member(&doc, 0, "trust_error"), JSON_STRING)) {
                if (!store_told)
                    fprintf(stderr, "pdfsign: %s\n", member_text(&doc, 0, "trust_error", reason, sizeof reason));
                store_told = 1;
                status = EXIT_TROUBLE;
            }
            if (!all_chains_trusted(&doc) && status == EXIT_YES) status = EXIT_NO;
        }
        json_release(&doc);
    }
    return status;
}

/* ---- prepare and complete ----------------------------------------------------- */

/* The algorithm of the last signature of the report on path into out
 * (size bytes): "" when the report does not name one. */
static void prepared_algorithm(const char *path, char *out, size_t size) {
    const char *report = pdfsign_verify(path);
    struct json_document doc;
    out[0] = 0;
    if (json_parse(&doc, report, strlen(report)) == JSON_OK) {
        size_t last = JSON_NONE;
        for (size_t sig = json_first(&doc, json_member(&doc, 0, "signatures")); sig != JSON_NONE;
             sig = json_next(&doc, sig))
            last = sig;
        if (last != JSON_NONE) member_text(&doc, last, "algorithm", out, size);
    }
    json_release(&doc);
}

static int command_prepare(int argc, char **argv) {
    struct sign_args a;
    memset(&a, 0, sizeof a);
    pdfsign_options_init(&a.options);
    a.inputs = malloc((size_t)(argc + 1) * sizeof *a.inputs);
    if (!a.inputs) return EXIT_TROUBLE;
    int status = parse_sign_options(argc, argv, COMMAND_PREPARE, &a);
    if (status == ASKED_FOR_HELP) {
        free(a.inputs);
        return print_help(COMMAND_PREPARE);
    }
    if (!status && a.input_count != 2) status = usage_error(COMMAND_PREPARE, "prepare takes one input and one prepared file");
    else if (!status) status = check_sign_options(COMMAND_PREPARE, &a);
    if (status) {
        free(a.inputs);
        return status;
    }
    char digest[129], algorithm[32];
    const char *prepared_path = a.inputs[1];
    int prepared = pdfsign_prepare(a.inputs[0], prepared_path, a.cert, &a.options, digest, sizeof digest);
    free(a.inputs);
    if (!prepared) {
        fprintf(stderr, "pdfsign: %s\n", pdfsign_last_error());
        return EXIT_NO;
    }
    print_warnings(pdfsign_last_warnings());
    prepared_algorithm(prepared_path, algorithm, sizeof algorithm);
    printf("%s\n%s\n", digest, algorithm);
    return EXIT_YES;
}

/* The signature file's bytes into out (room bytes): their number, or -1
 * with the reason told. */
static long read_signature_file(const char *path, uint8_t *out, size_t room) {
    FILE *file = fopen(path, "rb");
    if (!file) {
        fprintf(stderr, "pdfsign: cannot open signature file %s: %s\n", path, strerror(errno));
        return -1;
    }
    size_t len = fread(out, 1, room, file);
    int failed = ferror(file), more = !failed && len == room && fgetc(file) != EOF;
    fclose(file);
    if (failed || more || len == 0) {
        fprintf(stderr, "pdfsign: signature file %s %s\n", path,
                failed ? "cannot be read" : more ? "is larger than any signature" : "is empty");
        return -1;
    }
    return (long)len;
}

static int command_complete(int argc, char **argv) {
    const char *files[2] = {NULL, NULL}, *signature_path = NULL;
    int count = 0;
    for (int i = 0; i < argc; i++) {
        if (asks_for_help(argv[i])) return print_help(COMMAND_COMPLETE);
        if (strcmp(argv[i], "--signature") == 0) {
            if (i + 1 >= argc) return usage_error(COMMAND_COMPLETE, "--signature takes a FILE");
            signature_path = argv[++i];
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            fprintf(stderr, "pdfsign: unknown option %s\n", argv[i]);
            return usage_error(COMMAND_COMPLETE, NULL);
        } else if (count < 2) {
            files[count++] = argv[i];
        } else {
            return usage_error(COMMAND_COMPLETE, "complete takes one prepared file and one output file");
        }
    }
    if (count < 2) return usage_error(COMMAND_COMPLETE, "complete needs a prepared file and an output file");
    if (!signature_path) return usage_error(COMMAND_COMPLETE, "complete needs --signature FILE");
    uint8_t signature[4096];
    long len = read_signature_file(signature_path, signature, sizeof signature);
    if (len < 0) return EXIT_TROUBLE;
    if (!pdfsign_complete(files[0], files[1], signature, (size_t)len)) {
        fprintf(stderr, "pdfsign: %s\n", pdfsign_last_error());
        return EXIT_NO;
    }
    return EXIT_YES;
}
/* ---- fields ----------------------------------------------------------------- */

/* One line of the listing: name, type, state, page and rectangle. */
static void print_field(const struct json_document *doc, size_t field) {
    char name[1024], type[16];
    member_text(doc, field, "name", name, sizeof name);
    member_text(doc, field, "type", type, sizeof type);
    size_t state = json_member(doc, field, "signed");
    printf("%s\t%s\t%s\t", name, type,
           state == JSON_NONE ? "-" : json_is(doc, state, JSON_TRUE) ? "signed" : "empty");
    double page;
    if (json_number(doc, json_member(doc, field, "page"), &page) == 0) printf("%.0f\t", page);
    else fputs("-\t", stdout);
    size_t rect = json_member(doc, field, "rect");
    if (!json_is(doc, rect, JSON_ARRAY)) {
        puts("-");
        return;
    }
    const char *gap = "";
    for (size_t corner = json_first(doc, rect); corner != JSON_NONE; corner = json_next(doc, corner), gap = " ") {
        double value = 0;
        json_number(doc, corner, &value);
        printf("%s%g", gap, value);
    }
    putchar('\n');
}

static int command_fields(int argc, char **argv) {
    const char *path = NULL;
    int json = 0;
    for (int i = 0; i < argc; i++) {
        if (asks_for_help(argv[i])) return print_help(COMMAND_FIELDS);
        if (strcmp(argv[i], "--json") == 0) {
            json = 1;
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            fprintf(stderr, "pdfsign: unknown option %s\n", argv[i]);
            return usage_error(COMMAND_FIELDS, NULL);
        } else if (path) {
            return usage_error(COMMAND_FIELDS, "fields takes one file");
        } else {
            path = argv[i];
        }
    }
    if (!path) return usage_error(COMMAND_FIELDS, "fields takes one file");
    char *list = pdfsign_list_fields(path);
    if (!list) {
        fprintf(stderr, "pdfsign: %s\n", pdfsign_last_error());
        return EXIT_TROUBLE;
    }
    struct json_document doc;
    enum json_status read = json_parse(&doc, list, strlen(list));
    int status = EXIT_YES;
    if (json) {
        printf("%s\n", list);
    } else if (read != JSON_OK) {
        fprintf(stderr, "pdfsign: the list of fields of %s does not read as JSON (%s at byte %zu)\n", path,
                json_status_text(read), doc.error_at);
        status = EXIT_TROUBLE;
    } else {
        for (size_t field = json_first(&doc, 0); field != JSON_NONE; field = json_next(&doc, field))
            print_field(&doc, field);
    }
    json_release(&doc);
    pdfsign_free(list);
    return status;
}

static int command_extend(int argc, char **argv) {
    const char *input = NULL, *output = NULL, *level_text = NULL, *trust = NULL, *timeout = NULL;
    pdfsign_options o;
    pdfsign_options_init(&o);
    int positional = 0;
    for (int i = 0; i < argc; i++) {
        const char *arg = argv[i];
        const char **target = NULL;
        if (asks_for_help(arg)) return print_help(COMMAND_EXTEND);
        if (strcmp(arg, "--level") == 0) target = &level_text;
        else if (strcmp(arg, "--tsa") == 0) target = &o.tsa_url;
        else if (strcmp(arg, "--tsa-timeout") == 0) target = &timeout;
        else if (strcmp(arg, "--trust") == 0) target = &trust;
        else if (arg[0] == '-' && arg[1] == '-') {
            fprintf(stderr, "pdfsign: unknown option %s\n", arg);
            return usage_error(COMMAND_EXTEND, NULL);
        } else {
            if (positional == 0) input = arg;
            else if (positional == 1) output = arg;
            else return usage_error(COMMAND_EXTEND, "extend takes one input and one output file");
            positional++;
            continue;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "pdfsign: %s needs a value\n", arg);
            return usage_error(COMMAND_EXTEND, NULL);
        }
        *target = argv[++i];
    }
    if (positional < 2) return usage_error(COMMAND_EXTEND, "extend needs an input and an output file");
    int level = level_text ? level_named(level_text) : -1;
    if (level < LEVEL_LT) return usage_error(COMMAND_EXTEND, "extend needs --level B-LT or B-LTA");
    if (level == LEVEL_LTA && !o.tsa_url) return usage_error(COMMAND_EXTEND, "--level B-LTA needs --tsa");
    if (timeout) {
        long seconds = whole_number(timeout, 3600);
        if (!seconds) return usage_error(COMMAND_EXTEND, "--tsa-timeout takes a number of seconds from 1 to 3600");
        o.tsa_timeout_seconds = (int)seconds;
    }
    apply_level(level, &o);
    if (!pdfsign_extend(input, output, &o, trust)) {
        fprintf(stderr, "pdfsign: %s\n", pdfsign_last_error());
        return EXIT_NO;
    }
    return EXIT_YES;
}

static int command_is_signed(int argc, char **argv) {
    if (argc == 1 && asks_for_help(argv[0])) return print_help(COMMAND_IS_SIGNED);
    if (argc != 1) return usage_error(COMMAND_IS_SIGNED, "is-signed takes one file");
    /* Detection looks only for a signature's marks; a file that is no PDF
     * file at all is told as verify tells it. */
    int pdf = file_has_pdf_header(argv[0]);
    int result = pdf > 0 ? pdfsign_is_signed(argv[0]) : -1;
    if (pdf == 0) {
        fprintf(stderr, "pdfsign: Not a PDF file: %s\n", argv[0]);
        return EXIT_TROUBLE;
    }
    if (result < 0) {
        fprintf(stderr, "pdfsign: cannot open %s\n", argv[0]);
        return EXIT_TROUBLE;
    }
    puts(result ? "yes" : "no");
    return result ? EXIT_YES : EXIT_NO;
}

int main(int argc, char **argv) {
    if (argc < 2) return usage_error(COMMAND_COUNT, NULL);
    const char *command = argv[1];
    if (asks_for_help(command)) return print_help(COMMAND_COUNT);
    if (strcmp(command, "--version") == 0) {
        printf("pdfsign %s\n", PDFSIGN_VERSION);
        return EXIT_YES;
    }
    int status;
    if (strcmp(command, "sign") == 0) status = command_sign(argc - 2, argv + 2);
    else if (strcmp(command, "prepare") == 0) status = command_prepare(argc - 2, argv + 2);
    else if (strcmp(command, "complete") == 0) status = command_complete(argc - 2, argv + 2);
    else if (strcmp(command, "verify") == 0) status = command_verify(argc - 2, argv + 2);
    else if (strcmp(command, "extend") == 0) status = command_extend(argc - 2, argv + 2);
    else if (strcmp(command, "fields") == 0) status = command_fields(argc - 2, argv + 2);
    else if (strcmp(command, "is-signed") == 0) status = command_is_signed(argc - 2, argv + 2);
    else {
        fprintf(stderr, "pdfsign: unknown command %s\n", command);
        status = usage_error(COMMAND_COUNT, NULL);
    }
    if (fflush(stdout) != 0 && status == EXIT_YES) status = EXIT_TROUBLE;
    return status;
}
